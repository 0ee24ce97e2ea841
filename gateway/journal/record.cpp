// A record as the block it is written in: the layout, the same for every
// build, and the check sum that tells a whole block from one cut short.
#include "gateway/journal/internal.h"

namespace Journal {

uint8_t Block[BlockSize];
Record Current;

namespace {

constexpr uint8_t Magic[4] = {'K', 'P', 'J', '1'};

// Numbers little-endian, paths as a length byte and 79 characters.
namespace At {
constexpr uint16_t Magic = 0, Run = 4, Slot = 8, Kind = 10, Flags = 11, Size = 12, CutAt = 16,
                   After = 20, Crc = 24, ContentLen = 28, TailLen = 30, PathA = 32, PathB = 112,
                   PathC = 192, Tail = 272, Content = 400, Check = 508;
}  // namespace At
constexpr uint16_t PathField = 80;
static_assert(At::PathB == At::PathA + PathField && At::Tail == At::PathC + PathField,
              "the paths, and the directories' fourth, follow each other");
static_assert(At::Content + KeptContent <= At::Check, "a record fits its block");

void Put16(uint16_t at, uint16_t v) {
  Block[at] = static_cast<uint8_t>(v);
  Block[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint16_t at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(uint16_t at) { return static_cast<uint16_t>(Block[at] | Block[at + 1] << 8); }
uint32_t Get32(uint16_t at) { return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16; }

void PutPath(uint16_t at, StrRef path) {
  uint16_t n = path.Len < PathField - 1 ? path.Len : PathField - 1;
  Block[at] = static_cast<uint8_t>(n);
  CopyBytes(Block + at + 1, path.Ptr, n);
}
void GetPath(uint16_t at, PathText& path) {
  uint8_t n = Block[at] < PathField - 1 ? Block[at] : PathField - 1;
  path = StrRef(reinterpret_cast<const char*>(Block + at + 1), n);
}

}  // namespace

void Seal(uint16_t slot, uint8_t kind, uint32_t run) {
  CopyBytes(Block + At::Magic, Magic, 4);
  Put32(At::Run, run);
  Put16(At::Slot, slot);
  Block[At::Kind] = kind;
  Put32(At::Check, Crc32(0, Block, At::Check));
}

bool IsSealed(uint16_t slot) {
  for (uint8_t i = 0; i < 4; ++i)
    if (Block[At::Magic + i] != Magic[i]) return false;
  return Get32(At::Check) == Crc32(0, Block, At::Check) && Get16(At::Slot) == slot;
}

uint8_t BlockKind() { return Block[At::Kind]; }
uint32_t BlockRun() { return Get32(At::Run); }

void Encode(const Record& r) {
  FillBytes(Block, 0, BlockSize);
  Block[At::Flags] = r.Flags;
  Put32(At::Size, static_cast<uint32_t>(r.Size));
  Put32(At::CutAt, static_cast<uint32_t>(r.CutAt));
  Put32(At::After, static_cast<uint32_t>(r.After));
  Put32(At::Crc, r.Crc);
  Put16(At::ContentLen, r.ContentLen);
  Block[At::TailLen] = r.TailLen;
  PutPath(At::PathA, r.A);
  PutPath(At::PathB, r.B);
  PutPath(At::PathC, r.C);
  CopyBytes(Block + At::Tail, r.Tail, r.TailLen);
  CopyBytes(Block + At::Content, r.Content, r.ContentLen);
}

void Decode(Record& r) {
  r.Kind = Block[At::Kind];
  r.Flags = Block[At::Flags];
  r.Size = static_cast<int32_t>(Get32(At::Size));
  r.CutAt = static_cast<int32_t>(Get32(At::CutAt));
  r.After = static_cast<int32_t>(Get32(At::After));
  r.Crc = Get32(At::Crc);
  r.ContentLen = Get16(At::ContentLen) < KeptContent ? Get16(At::ContentLen) : KeptContent;
  r.TailLen = Block[At::TailLen] < TextBufferSize ? Block[At::TailLen] : TextBufferSize;
  GetPath(At::PathA, r.A);
  GetPath(At::PathB, r.B);
  GetPath(At::PathC, r.C);
  CopyBytes(r.Tail, Block + At::Tail, r.TailLen);
  CopyBytes(r.Content, Block + At::Content, r.ContentLen);
}

bool FieldsFit() {
  if (Get16(At::ContentLen) > KeptContent || Block[At::TailLen] > TextBufferSize) return false;
  const uint16_t last = Block[At::Kind] == Kind::Directories ? At::Tail : At::PathC;
  for (uint16_t at = At::PathA; at <= last; at += PathField)
    if (Block[at] > PathField - 1) return false;
  return true;
}

// The header holds the first three, the directories' block the inbounds,
// the fourth in the place of an append's tail.
void CopyDirectories(uint16_t slot, PathText* dirs, bool encode) {
  static const uint16_t at[] = {At::PathA, At::PathB, At::PathC, At::Tail};
  if (encode) FillBytes(Block, 0, BlockSize);
  const uint8_t first = slot == HeaderSlot ? 0 : 3;
  for (uint8_t i = 0; i < (slot == HeaderSlot ? 3 : 4); ++i)
    if (encode) PutPath(at[i], dirs[first + i]);
    else GetPath(at[i], dirs[first + i]);
}

void MakeAppendRecord(StrRef path, bool existed, const AppendPoint& at, StrRef content,
                      int32_t length, uint32_t crc, Record& r) {
  r.Kind = Kind::Append;
  r.Flags = existed ? FileExisted : 0;
  r.Size = existed ? at.Length : 0;
  r.CutAt = existed ? at.CutAt : 0;
  r.After = r.CutAt + length;
  r.Crc = crc;
  r.ContentLen = content.Len < KeptContent ? content.Len : KeptContent;
  r.TailLen = existed ? at.TailLen : 0;
  r.A = path;
  r.B.Clear();
  r.C.Clear();
  CopyBytes(r.Tail, at.Tail, r.TailLen);
  CopyBytes(r.Content, content.Ptr, r.ContentLen);
}

}  // namespace Journal

namespace {
// A byte at a time: every record is summed when written and again each
// time it is read back. Made at the first use, so that it takes no space
// in the program's file.
uint32_t CrcTable[256];
bool CrcTableMade = false;

void MakeCrcTable() {
  for (uint16_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (uint8_t k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    CrcTable[n] = c;
  }
  CrcTableMade = true;
}
}  // namespace

uint32_t Crc32(uint32_t crc, const void* bytes, uint16_t count) {
  if (!CrcTableMade) MakeCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  crc = ~crc;
  for (uint16_t i = 0; i < count; ++i) crc = CrcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}
