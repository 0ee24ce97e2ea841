// Packets built byte for byte, and the header read for the inbound sorting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "gateway/transfer/transfer.h"
#include "support/netcall.h"
#include "support/packet.h"

namespace {

uint16_t WordAt(const std::string& b, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[offset]) |
                               (static_cast<uint8_t>(b[offset + 1]) << 8));
}

TEST(PacketBuilder, WritesTheType2HeaderLowByteFirst) {
  kt::PacketSpec s;
  s.Orig = {2, 2437, 305, 12};
  s.Dest = {2, 2400, 10, 3};
  s.Size = 300;
  std::string p = kt::BuildPacket(s);
  ASSERT_EQ(p.size(), 300u);
  // The fields by their FTS-0001 offsets.
  EXPECT_EQ(WordAt(p, 0), 305);
  EXPECT_EQ(WordAt(p, 2), 10);
  EXPECT_EQ(WordAt(p, 18), 2);
  EXPECT_EQ(WordAt(p, 20), 2437);
  EXPECT_EQ(WordAt(p, 22), 2400);
  EXPECT_EQ(WordAt(p, 34), 2);
  EXPECT_EQ(WordAt(p, 36), 2);
  EXPECT_EQ(p.substr(26, 8), std::string("GEHEIM\0\0", 8));
  // Type 2+: the point fields.
  EXPECT_EQ(WordAt(p, 50), 12);
  EXPECT_EQ(WordAt(p, 52), 3);
  // 2400 is 0x0960: low byte first.
  EXPECT_EQ(static_cast<uint8_t>(p[22]), 0x60);
  EXPECT_EQ(static_cast<uint8_t>(p[23]), 0x09);
  EXPECT_EQ(p.substr(p.size() - 2), std::string(2, '\0'));
}

TEST(PacketBuilder, ShortAndEmptyPackets) {
  EXPECT_EQ(kt::BuildPacket({2, 240, 5, 0}, 40), kt::PacketHeader([] {
              kt::PacketSpec s;
              s.Dest = {2, 240, 5, 0};
              return s;
            }()).substr(0, 40));
  std::string empty = kt::BuildPacket({2, 240, 5, 0}, 60);
  ASSERT_EQ(empty.size(), 60u);
  EXPECT_EQ(empty.substr(58), std::string(2, '\0'));
}

struct ProbeCase {
  const char* Label;
  size_t Size;  // 0: no file at all
  bool Read;
};

TEST(ProbePacket, ReadsTheFirst58Bytes) {
  const ProbeCase cases[] = {
      {"whole packet", 1200, true},
      {"header only", 58, true},
      {"one byte short", 57, false},
      {"40 bytes", 40, false},
      {"empty file", 1, false},
      {"missing file", 0, false},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    std::string bytes = kt::BuildPacket({2, 2400, 10, 3}, c.Size);
    if (c.Size == 1) bytes.clear();
    if (c.Size != 0) tree.WriteFile("MCM/IN/0000ABCD.PKT", bytes);
    uint8_t header[PacketHeaderSize];
    for (auto& b : header) b = 0xAA;
    std::string path = tree.Dos("MCM/IN/0000ABCD.PKT");
    EXPECT_EQ(ProbePacket(path.c_str(), header), c.Read) << c.Label;
    if (c.Read) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(header), PacketHeaderSize),
                bytes.substr(0, PacketHeaderSize))
          << c.Label;
    }
    // The file itself is left as it was.
    if (c.Size != 0) {
      EXPECT_EQ(tree.ReadFile("MCM/IN/0000ABCD.PKT"), bytes) << c.Label;
    }
  }
}

TEST(ProbePacket, ReadOnlyPacketIsNotOpened) {
  // Every file of bytes is opened for reading and writing, as DOS does it;
  // a read-only packet therefore gives no header.
  kt::Tree tree;
  tree.WriteFile("MCM/IN/0000ABCD.PKT", kt::BuildPacket({2, 2400, 10, 0}, 500));
  ASSERT_EQ(chmod(tree.Host("MCM/IN/0000ABCD.PKT").c_str(), 0444), 0);
  uint8_t header[PacketHeaderSize];
  std::string path = tree.Dos("MCM/IN/0000ABCD.PKT");
  EXPECT_FALSE(ProbePacket(path.c_str(), header));
}

}  // namespace
