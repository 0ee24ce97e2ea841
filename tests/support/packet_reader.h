// Reading a packet file back: the type-2 header with the type 2+ fields
// and the packed messages, for tests of what a tool wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt {

struct ReadMessage {
  uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, Attribute = 0, Cost = 0;
  std::string DateTime, To, From, Subject, Text;
};

struct ReadPacketFile {
  uint16_t OrigNode = 0, DestNode = 0, Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint16_t Baud = 0, Type = 0, OrigNet = 0, DestNet = 0, OrigZone = 0, DestZone = 0, AuxNet = 0;
  uint16_t CapValidation = 0, CapWord = 0, OrigZone2 = 0, DestZone2 = 0, OrigPoint = 0, DestPoint = 0;
  uint8_t ProductLow = 0, ProductHigh = 0;
  std::string Password;  // up to its first zero byte
  std::vector<ReadMessage> Messages;
};

inline uint16_t WordAt(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// None, with why, when bytes are no whole packet: a cut header or
// message, a field without its zero byte or longer than its room, bytes
// after the closing zero word.
inline std::optional<ReadPacketFile> ReadPacket(const std::string& b, std::string& why) {
  if (b.size() < 58) {
    why = "shorter than the 58-byte header";
    return std::nullopt;
  }
  ReadPacketFile p;
  p.OrigNode = WordAt(b, 0);
  p.DestNode = WordAt(b, 2);
  p.Year = WordAt(b, 4);
  p.Month = WordAt(b, 6);
  p.Day = WordAt(b, 8);
  p.Hour = WordAt(b, 10);
  p.Minute = WordAt(b, 12);
  p.Second = WordAt(b, 14);
  p.Baud = WordAt(b, 16);
  p.Type = WordAt(b, 18);
  p.OrigNet = WordAt(b, 20);
  p.DestNet = WordAt(b, 22);
  p.ProductLow = static_cast<uint8_t>(b[24]);
  p.Password = b.substr(26, 8);
  p.Password = p.Password.substr(0, p.Password.find('\0'));
  p.OrigZone = WordAt(b, 34);
  p.DestZone = WordAt(b, 36);
  p.AuxNet = WordAt(b, 38);
  p.CapValidation = WordAt(b, 40);
  p.ProductHigh = static_cast<uint8_t>(b[42]);
  p.CapWord = WordAt(b, 44);
  p.OrigZone2 = WordAt(b, 46);
  p.DestZone2 = WordAt(b, 48);
  p.OrigPoint = WordAt(b, 50);
  p.DestPoint = WordAt(b, 52);
  size_t at = 58;
  auto field = [&](size_t room, std::string& out) {
    const size_t end = b.find('\0', at);
    if (end == std::string::npos || (room && end - at >= room)) return false;
    out = b.substr(at, end - at);
    at = end + 1;
    return true;
  };
  for (;;) {
    if (at + 2 > b.size()) {
      why = "no closing zero word";
      return std::nullopt;
    }
    const uint16_t type = WordAt(b, at);
    if (type == 0) break;
    if (type != 2 || at + 14 > b.size()) {
      why = "a message of type " + std::to_string(type) + " or cut at " + std::to_string(at);
      return std::nullopt;
    }
    ReadMessage m;
    m.OrigNode = WordAt(b, at + 2);
    m.DestNode = WordAt(b, at + 4);
    m.OrigNet = WordAt(b, at + 6);
    m.DestNet = WordAt(b, at + 8);
    m.Attribute = WordAt(b, at + 10);
    m.Cost = WordAt(b, at + 12);
    at += 14;
    if (!field(20, m.DateTime) || !field(36, m.To) || !field(36, m.From) || !field(72, m.Subject) ||
        !field(0, m.Text)) {
      why = "a message's field without its zero byte, or too long";
      return std::nullopt;
    }
    p.Messages.push_back(m);
  }
  if (at + 2 != b.size()) {
    why = std::to_string(b.size() - at - 2) + " bytes after the closing zero word";
    return std::nullopt;
  }
  return p;
}

}  // namespace kt
