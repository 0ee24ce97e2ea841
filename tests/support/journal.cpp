#include "support/journal.h"

#include <algorithm>

namespace kt {

namespace {

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = ~0u;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

void PutPath(std::string& b, size_t at, const std::string& path, int len) {
  const size_t n = std::min<size_t>(path.size(), 79);
  b[at] = static_cast<char>(len >= 0 ? len : static_cast<int>(n));
  b.replace(at + 1, n, path.substr(0, n));
}

std::string Block(uint32_t run, uint16_t slot, const JournalBlock& r) {
  std::string b(512, '\0');
  b.replace(0, 4, "KPJ1");
  Put32(b, 4, run);
  Put16(b, 8, slot);
  b[10] = static_cast<char>(r.Kind);
  b[11] = static_cast<char>(r.Flags);
  Put32(b, 12, static_cast<uint32_t>(r.Size));
  Put32(b, 16, static_cast<uint32_t>(r.CutAt));
  Put32(b, 20, static_cast<uint32_t>(r.After));
  Put32(b, 24, r.Crc);
  Put16(b, 28, static_cast<uint32_t>(r.ContentLen >= 0 ? r.ContentLen : static_cast<int>(r.Content.size())));
  b[30] = static_cast<char>(r.TailLen >= 0 ? r.TailLen : static_cast<int>(r.Tail.size()));
  PutPath(b, 32, r.A, r.PathLen[0]);
  PutPath(b, 112, r.B, r.PathLen[1]);
  PutPath(b, 192, r.C, r.PathLen[2]);
  if (r.Kind == JournalKind::Directories) PutPath(b, 272, r.D, -1);
  else b.replace(272, std::min<size_t>(r.Tail.size(), 128), r.Tail.substr(0, 128));
  b.replace(400, std::min<size_t>(r.Content.size(), 96), r.Content.substr(0, 96));
  Put32(b, 508, Crc32(b.substr(0, 508)));
  return b;
}

}  // namespace

JournalBlock CopyBlock(const std::string& source, const std::string& temp, const std::string& target,
                       int32_t size) {
  JournalBlock b;
  b.Kind = JournalKind::HandOverCopy;
  b.Size = size;
  b.A = source;
  b.B = temp;
  b.C = target;
  return b;
}

JournalBlock AppendBlock(const std::string& file, int32_t size, int32_t cut, int32_t after,
                         const std::string& tail) {
  JournalBlock b;
  b.Kind = JournalKind::Append;
  b.Flags = 1;
  b.Size = size;
  b.CutAt = cut;
  b.After = after;
  b.A = file;
  b.Tail = tail;
  return b;
}

std::string JournalBytes(uint32_t run, const std::map<uint16_t, JournalBlock>& blocks) {
  std::string bytes;
  for (const auto& [slot, r] : blocks) {
    bytes.resize(static_cast<size_t>(slot) * 512, '\0');
    bytes += Block(run, slot, r);
  }
  return bytes;
}

std::map<uint16_t, JournalBlock> JournalHead(const std::string& outbound, const std::string& inPath,
                                             const std::string& mailPath, const std::string& inbound1,
                                             const std::string& inbound2, const std::string& inbound3,
                                             const std::string& inbound4) {
  JournalBlock header;
  header.Kind = JournalKind::Header;
  header.A = outbound;
  header.B = inPath;
  header.C = mailPath;
  JournalBlock dirs;
  dirs.Kind = JournalKind::Directories;
  dirs.A = inbound1;
  dirs.B = inbound2;
  dirs.C = inbound3;
  dirs.D = inbound4;
  return {{0, header}, {1, dirs}};
}

namespace {

std::string Flow(const Tree& t) {
  return "^" + t.Dos("XP/OLD.PKT") + "\r\n" + std::string(40, 'f') + "\r\n";
}

}  // namespace

void WrongJournal::LayOut(const Tree& tree) const {
  tree.WriteFile("MCM/OUT/09850131.FLO", Flow(tree));
  tree.WriteFile("X/A.TXT", "someone else's");
  auto blocks = JournalHead(tree.Dos("MCM/OUT"), tree.Dos("XP/FILES") + "\\",
                            tree.Dos("XP/SPOOL") + "\\", tree.Dos("MCM/IN") + "\\");
  blocks[3] = Record;
  tree.WriteFile("XP/KOPPEL.JRN", JournalBytes(0x2468ACE, blocks));
}

std::vector<WrongJournal> WrongJournals(const Tree& t) {
  const std::string flow = Flow(t);
  const int32_t flowSize = static_cast<int32_t>(flow.size());
  auto copy = [&](const std::string& temp) {
    return CopyBlock(t.Dos("XP/0000000A.PKT"), temp, t.Dos("MCM/OUT/0000000B.PKT"), 5);
  };
  const auto append = AppendBlock;
  JournalBlock rename;
  rename.Kind = JournalKind::Rename;
  rename.Size = 14;
  rename.A = t.Dos("X/OLD.TXT");
  rename.B = t.Dos("X/A.TXT");
  return {
      {"a temporary up and out", copy("..\\X\\A.TXT"), "names ..\\X\\A.TXT outside the run's directories"},
      {"a temporary by an absolute path outside", copy(t.Dos("X/A.TXT")),
       "names " + t.Dos("X/A.TXT") + " outside the run's directories"},
      {"the configuration as a temporary", copy("KOPPEL.INI"),
       "names KOPPEL.INI as a temporary, not by a temporary's name"},
      {"an append cut before its kept tail",
       append(t.Dos("MCM/OUT/09850131.FLO"), flowSize, flowSize - 30, flowSize + 9,
              flow.substr(flow.size() - 10)),
       "has lengths that do not agree"},
      {"a truncate of a file outside", append(t.Dos("X/A.TXT"), 3, 3, 20, ""),
       "names " + t.Dos("X/A.TXT") + " outside the run's directories"},
      {"a rename of files outside", rename, "names " + t.Dos("X/OLD.TXT") + " outside the run's directories"},
  };
}

}  // namespace kt
