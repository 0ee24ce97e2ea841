// KOPPEL.JRN written by hand, block by block, with correct check sums: the
// journals a crash, a damaged disk or another program might leave, for the
// tests of what the next run does with them. The layout is written out
// here on its own, not by the program's encoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/netcall.h"

namespace kt {

namespace JournalKind {
constexpr uint8_t Header = 1, HandOverCopy = 2, MoveCopy = 3, Append = 4, Rename = 5,
                  BusyFlag = 6, Directories = 7;
}

struct JournalBlock {
  uint8_t Kind = 0;
  uint8_t Flags = 0;  // 1: the appended file existed
  int32_t Size = 0, CutAt = 0, After = 0;
  uint32_t Crc = 0;
  // Paths A, B, C; for the directories' block D too, in the tail's place.
  std::string A, B, C, D;
  std::string Tail, Content;
  // The length fields as written; -1: the length of Tail or Content.
  int TailLen = -1, ContentLen = -1;
  // A path's length byte as written (0 to 2: A to C); -1: its length.
  int PathLen[3] = {-1, -1, -1};
};

// A hand-over's copy of source into temp, for target; an append to file
// that existed (its old size, cut point, new end and kept tail).
JournalBlock CopyBlock(const std::string& source, const std::string& temp, const std::string& target,
                       int32_t size);
JournalBlock AppendBlock(const std::string& file, int32_t size, int32_t cut, int32_t after,
                         const std::string& tail);

// The journal of run with these blocks by slot; slots between them hold
// zeros (never written).
std::string JournalBytes(uint32_t run, const std::map<uint16_t, JournalBlock>& blocks);

// The header and the directories' block of a run: outbound, InPath,
// MailPath, inbounds 1 to 4.
std::map<uint16_t, JournalBlock> JournalHead(const std::string& outbound, const std::string& inPath,
                                             const std::string& mailPath,
                                             const std::string& inbound1 = "",
                                             const std::string& inbound2 = "",
                                             const std::string& inbound3 = "",
                                             const std::string& inbound4 = "");

// The wrong journals of the end-to-end tests, each with the one record (in
// slot 3) that must not be used, on the standard tree: its outbound holds
// the flow file 09850131.FLO, and X/A.TXT lies outside the run's
// directories.
struct WrongJournal {
  std::string Name;
  JournalBlock Record;
  std::string Why;  // after "KOPPEL.JRN: record 3 "
  // Writes the flow file, X/A.TXT and the journal into a laid-out tree.
  void LayOut(const Tree& tree) const;
};
std::vector<WrongJournal> WrongJournals(const Tree& t);

}  // namespace kt
