// Packets for the tests, byte for byte: a type-2 header of 58 bytes with the
// origin and destination fields set (the type 2+ fields too, so that a
// packet for a point looks as a point's mailer writes it), then message
// bytes and the closing two zero bytes.
#pragma once

#include <cstdint>
#include <string>

namespace kt {

struct PacketAddress {
  uint16_t Zone = 2, Net = 2437, Node = 305, Point = 0;
};

struct PacketSpec {
  PacketAddress Orig{2, 2437, 305, 0};
  PacketAddress Dest{2, 2437, 305, 12};
  // Whole file length; below 58 the file is a cut-off header.
  size_t Size = 400;
  std::string Password = "GEHEIM";
};

inline void PutWord(std::string& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<char>(v & 0xFF);
  b[offset + 1] = static_cast<char>(v >> 8);
}

inline std::string PacketHeader(const PacketSpec& s) {
  std::string h(58, '\0');
  PutWord(h, 0, s.Orig.Node);
  PutWord(h, 2, s.Dest.Node);
  PutWord(h, 4, 1996);  // year
  PutWord(h, 6, 2);     // month, 0-based: March
  PutWord(h, 8, 5);     // day
  PutWord(h, 10, 21);   // hour
  PutWord(h, 12, 30);   // minute
  PutWord(h, 14, 0);    // second
  PutWord(h, 16, 0);    // baud
  PutWord(h, 18, 2);    // packet type 2
  PutWord(h, 20, s.Orig.Net);
  PutWord(h, 22, s.Dest.Net);
  h[24] = static_cast<char>(0xFE);  // product code: none registered
  h[25] = 1;
  for (size_t i = 0; i < 8 && i < s.Password.size(); ++i) h[26 + i] = s.Password[i];
  PutWord(h, 34, s.Orig.Zone);
  PutWord(h, 36, s.Dest.Zone);
  PutWord(h, 38, 0);       // aux net
  PutWord(h, 40, 0x0100);  // capability word, byte-swapped copy
  h[42] = 0;
  h[43] = 0;
  PutWord(h, 44, 0x0001);  // capability word: type 2+
  PutWord(h, 46, s.Orig.Zone);
  PutWord(h, 48, s.Dest.Zone);
  PutWord(h, 50, s.Orig.Point);
  PutWord(h, 52, s.Dest.Point);
  return h;
}

// The whole packet file.
inline std::string BuildPacket(const PacketSpec& s) {
  std::string b = PacketHeader(s);
  if (s.Size <= b.size()) return b.substr(0, s.Size);
  // Header and the closing zero word only: a packet with no message.
  if (s.Size <= b.size() + 2) return b + std::string(s.Size - b.size(), '\0');
  // One packed message (type 2), its text filled up to the size wanted.
  std::string m(14, '\0');
  PutWord(m, 0, 2);
  PutWord(m, 2, s.Orig.Node);
  PutWord(m, 4, s.Dest.Node);
  PutWord(m, 6, s.Orig.Net);
  PutWord(m, 8, s.Dest.Net);
  m += std::string("05 Mar 96  21:30:00") + '\0' + "Hans Punkt" + '\0' + "Sysop" + '\0' +
       "Gruss" + '\0';
  b += m;
  if (b.size() + 3 < s.Size) {
    std::string text = "Hallo, wie geht's?\r";
    while (b.size() + 3 < s.Size) b += text[b.size() % text.size()];
  }
  b += '\0';         // end of the message text
  b += '\0';         // end of the packet
  b += '\0';
  if (b.size() > s.Size) b.resize(s.Size);
  return b;
}

inline std::string BuildPacket(PacketAddress dest, size_t size) {
  PacketSpec s;
  s.Dest = dest;
  s.Size = size;
  return BuildPacket(s);
}

}  // namespace kt
