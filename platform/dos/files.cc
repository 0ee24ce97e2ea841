// Files, directories and searches of KOPPEL.EXE by interrupt 21h.
#include "platform/dos/breaks.h"
#include "platform/dos/real.h"
#include "platform/pathtext.h"
#include "platform/services.h"

namespace {

// A path as DOS takes it: NUL-terminated, in the data segment.
struct AsciiZ {
  char Bytes[256];
  explicit AsciiZ(StrRef path) {
    uint16_t n = path.Len > 255 ? 255 : path.Len;
    for (uint16_t i = 0; i < n; ++i) Bytes[i] = path[i];
    Bytes[n] = 0;
  }
  uint16_t Offset() const { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Bytes)); }
};

uint16_t Offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

uint16_t Call(RealRegs& r) { return Int21Failed(r) ? r.AX : DosErr::None; }

uint16_t PathCall(uint16_t ax, StrRef path, uint16_t cx = 0) {
  AsciiZ name(path);
  RealRegs r{};
  r.AX = ax;
  r.CX = cx;
  r.DX = name.Offset();
  return Call(r);
}

// The disk transfer area of a search: 21 bytes of DOS's own state, then
// attribute, time, date, size and the name.
struct Dta {
  uint8_t State[21];
  uint8_t Attribute;
  uint16_t Time;
  uint16_t Date;
  uint32_t Size;
  char Name[13];
} __attribute__((packed));
static_assert(sizeof(Dta) == 43);
// DOS's state, the mask, the slot and generation of the search's directory.
static_assert(sizeof(FindData::Reserved) >= 24);

Dta SearchArea;
bool SearchAreaSet = false;

// Set once: nothing else in the program's run moves the transfer area.
void UseSearchArea() {
  if (SearchAreaSet) return;
  RealRegs r{};
  r.AX = 0x1A00;
  r.DX = Offset(&SearchArea);
  RealInt21(&r);
  SearchAreaSet = true;
}

void TakeResult(FindData& data) {
  for (int i = 0; i < 21; ++i) data.Reserved[i] = SearchArea.State[i];
  data.Attribute = SearchArea.Attribute;
  data.Time = SearchArea.Time;
  data.Date = SearchArea.Date;
  data.Size = static_cast<int32_t>(SearchArea.Size);
  uint8_t n = 0;
  while (n < 12 && SearchArea.Name[n] != 0) {
    data.Name[n] = SearchArea.Name[n];
    ++n;
  }
  data.Name[n] = 0;
  data.NameLen = n;
}

// Searches report a missing match as "no more files", whatever DOS
// version answers.
uint16_t SearchResult(uint16_t code) { return code == DosErr::FileNotFound ? DosErr::NoMoreFiles : code; }

// The directory part of a path as written: up to its last "\", "/" or ":".
uint16_t DirLength(StrRef path) {
  uint16_t n = path.Len;
  while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':') --n;
  return n;
}

bool SameFolded(StrRef a, StrRef b) {
  if (a.Len != b.Len) return false;
  for (uint16_t i = 0; i < a.Len; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The patterns' directories of the last few searches that found something,
// so that an entry a search goes on to find is known by its path; a
// search's slot and generation are kept beside DOS's own state.
struct SearchDir {
  char Text[80];
  uint16_t Len;
  uint8_t Generation;
};
constexpr uint8_t SearchDirs = 4;
SearchDir Dirs[SearchDirs];
uint8_t NextDir = 0;
uint8_t Generation = 0;

// The file the last search found, by path, with its size: an open of that
// path while nothing was changed since needs no seek to learn that it
// fits DOS's signed sizes, nor its size.
struct FoundFile {
  bool Valid;
  uint8_t Slot;
  char Name[13];
  uint8_t NameLen;
  uint32_t Size;
  uint16_t Time, Date;
};
FoundFile LastFound;

void StartSearch(StrRef pattern, FindData& data) {
  const uint16_t n = DirLength(pattern);
  const uint8_t slot = NextDir;
  NextDir = static_cast<uint8_t>((NextDir + 1) % SearchDirs);
  if (++Generation == 0) Generation = 1;
  SearchDir& d = Dirs[slot];
  d.Len = n < sizeof d.Text ? n : 0;
  d.Generation = n < sizeof d.Text ? Generation : 0;
  for (uint16_t i = 0; i < d.Len; ++i) d.Text[i] = pattern[i];
  data.Reserved[22] = slot;
  data.Reserved[23] = d.Generation;
}

// A file found (never a directory or what DOS cannot hold) is the one an
// open may find again.
void NoteFound(const FindData& data) {
  const uint8_t slot = data.Reserved[22];
  LastFound.Valid = slot < SearchDirs && data.Reserved[23] != 0 && Dirs[slot].Generation == data.Reserved[23] &&
                    (data.Attribute & (Attr::Directory | Attr::Volume)) == 0;
  if (!LastFound.Valid) return;
  LastFound.Slot = slot;
  for (uint8_t i = 0; i <= data.NameLen; ++i) LastFound.Name[i] = data.Name[i];
  LastFound.NameLen = data.NameLen;
  LastFound.Size = static_cast<uint32_t>(data.Size);
  LastFound.Time = data.Time;
  LastFound.Date = data.Date;
}

// What the next barrier stores: the handles written or made since the
// last one (DOS's own devices, handles 0 to 4, are none), and whether
// anything changed at all.
uint32_t UnstoredHandles;
bool Unstored;

// Anything the program changes may be that file.
// Counts the program's changes: a stamp kept since before one is not used.
uint16_t ChangeCount = 0;

void Changes() {
  LastFound.Valid = false;
  Unstored = true;
  ++ChangeCount;
}

void Written(FileHandle h) {
  if (h > 4 && h < 32) UnstoredHandles |= 1ul << h;
}

bool IsLastFound(StrRef path) {
  if (!LastFound.Valid) return false;
  const SearchDir& d = Dirs[LastFound.Slot];
  const uint16_t n = DirLength(path);
  return SameFolded(path.Left(n), StrRef(d.Text, d.Len)) &&
         SameFolded(StrRef(path.Ptr + n, static_cast<uint16_t>(path.Len - n)), StrRef(LastFound.Name, LastFound.NameLen));
}

// A file of 2 GiB or more (FAT32 holds up to 4 GiB) is more than DOS's
// signed sizes hold: only a search for any entry (a name taken) reports it,
// as a volume label, and no search for files. The search's mask is kept
// beside DOS's own state for the next step.
uint16_t Found(uint16_t code, FindData& data, uint8_t mask) {
  while (code == DosErr::None && (SearchArea.Size & 0x80000000u) != 0 && (mask & Attr::Volume) == 0) {
    RealRegs r{};
    r.AX = 0x4F00;
    code = SearchResult(Call(r));
  }
  if (code != DosErr::None) return code;
  TakeResult(data);
  data.Reserved[21] = mask;
  if (data.Size < 0) {
    data.Attribute = Attr::Volume;
    data.Size = 0;
  }
  return code;
}

// The current drive and a drive's current directory, asked once: the
// program changes neither.
uint8_t KnownCurrentDrive = 0xFF;
uint8_t CurrentDrive() {
  if (KnownCurrentDrive == 0xFF) {
    RealRegs r{};
    r.AX = 0x1900;
    RealInt21(&r);
    KnownCurrentDrive = static_cast<uint8_t>(r.AX);  // 0 = A:
  }
  return KnownCurrentDrive;
}
uint8_t KnownDirDrive = 0xFF;
char KnownDir[64];

// Where a file handle's position is for the program and for DOS, and the
// file's end as this handle knows it: a seek is only noted, and DOS is
// moved before the next read or write where the two differ. So the seek
// to the end that refuses a file too big at its open serves the caller's
// own question for the size, and a seek back to the start costs nothing
// until the first read. The end is forgotten by every other handle when
// one writes (it may be the same file).
struct Kept {
  bool Tracked;
  bool EndKnown;
  uint32_t At;     // the program's position
  uint32_t DosAt;  // DOS's
  uint32_t End;
  // The stamp the search that found the file gave, until a write or
  // another change.
  bool StampKnown;
  uint16_t StampChanges;  // ChangeCount when it was kept
  uint16_t Time, Date;
};
constexpr uint16_t KeptHandles = 20;  // the handle table in the program's PSP
Kept KeptPos[KeptHandles];

Kept* KeptOf(FileHandle h) {
  if (h < 0 || static_cast<uint16_t>(h) >= KeptHandles || !KeptPos[h].Tracked) return nullptr;
  return &KeptPos[h];
}

void Keep(uint16_t h, uint32_t at, uint32_t end) {
  if (h >= KeptHandles) return;
  KeptPos[h] = Kept{true, true, 0, at, end, false, 0, 0, 0};
}

void Forget(FileHandle h) {
  if (h >= 0 && static_cast<uint16_t>(h) < KeptHandles) KeptPos[h].Tracked = false;
}

// Before a read or write: DOS's position made the program's.
uint16_t SyncPosition(FileHandle handle) {
  Kept* k = KeptOf(handle);
  if (k == nullptr || k->At == k->DosAt) return DosErr::None;
  RealRegs r{};
  r.AX = 0x4200;
  r.BX = static_cast<uint16_t>(handle);
  r.CX = static_cast<uint16_t>(k->At >> 16);
  r.DX = static_cast<uint16_t>(k->At);
  if (Int21Failed(r)) {
    Forget(handle);
    return r.AX;
  }
  k->DosAt = k->At;
  return DosErr::None;
}

// After a transfer of n bytes at the program's position.
void Moved(FileHandle handle, uint16_t n, bool wrote) {
  Kept* k = KeptOf(handle);
  if (wrote) {
    for (uint16_t i = 0; i < KeptHandles; ++i) {
      if (static_cast<FileHandle>(i) != handle) KeptPos[i].EndKnown = false;
      KeptPos[i].StampKnown = false;
    }
  }
  if (k == nullptr) return;
  k->At += n;
  k->DosAt = k->At;
  if (wrote && k->EndKnown && (n == 0 || k->At > k->End)) k->End = k->At;
}


// Function ax (3Ch or 5Bh) makes the file with no attributes; a file made
// is kept at its start. On failure r holds DOS's answer.
bool Created(uint16_t ax, const AsciiZ& name, RealRegs& r, FileHandle& handle) {
  r.AX = ax;
  r.CX = 0;
  r.DX = name.Offset();
  if (Int21Failed(r)) return false;
  handle = static_cast<FileHandle>(r.AX);
  Keep(r.AX, 0, 0);
  Written(handle);
  return true;
}

}  // namespace

uint16_t DosOpen(StrRef path, OpenMode mode, FileHandle& handle) {
  ServiceStart();
  AsciiZ name(path);
  RealRegs r{};
  r.AX = static_cast<uint16_t>(0x3D00 | static_cast<uint8_t>(mode));
  r.DX = name.Offset();
  if (Int21Failed(r)) return r.AX;
  const uint16_t h = r.AX;
  handle = static_cast<FileHandle>(h);
  // The file a search has just found fits, and its size is known.
  if (IsLastFound(path)) {
    Keep(h, 0, LastFound.Size);
    if (h < KeptHandles) {
      KeptPos[h].StampKnown = true;
      KeptPos[h].StampChanges = ChangeCount;
      KeptPos[h].Time = LastFound.Time;
      KeptPos[h].Date = LastFound.Date;
    }
    return DosErr::None;
  }
  // A file too big for DOS's signed sizes (see Found) does not open. DOS
  // is left at the end, the program's position is the start.
  RealRegs end{};
  end.AX = 0x4202;
  end.BX = h;
  if (!Int21Failed(end)) {
    if ((end.DX & 0x8000) != 0) {
      RealRegs close{};
      close.AX = 0x3E00;
      close.BX = h;
      RealInt21(&close);
      handle = -1;
      return DosErr::AccessDenied;
    }
    const uint32_t size = static_cast<uint32_t>(end.DX) << 16 | end.AX;
    Keep(h, size, size);
  } else {
    Forget(static_cast<FileHandle>(h));
  }
  return DosErr::None;
}

uint16_t DosCreate(StrRef path, FileHandle& handle) {
  ServiceStart();
  Changes();
  AsciiZ name(path);
  RealRegs r{};
  if (!Created(0x3C00, name, r, handle)) return r.AX;
  return DosErr::None;
}

uint16_t DosCreateNew(StrRef path, FileHandle& handle) {
  ServiceStart();
  Changes();
  AsciiZ name(path);
  RealRegs r{};
  if (Created(0x5B00, name, r, handle)) return DosErr::None;
  uint16_t code = r.AX;
  if (code == DosErr::FileAlreadyExists) return code;
  // The name of a directory is refused with another code (DOSBox: "file
  // not found"); taken is taken. Its attributes show that it is there.
  RealRegs a{};
  a.AX = 0x4300;
  a.DX = name.Offset();
  return Int21Failed(a) ? code : DosErr::FileAlreadyExists;
}

// DOS gathers in its own buffers.
void DosGatherWrites(FileHandle) {}

uint16_t DosLockFile(FileHandle handle) {
  ServiceStart();
  RealRegs r{};
  r.AX = 0x5C00;  // lock a region: the whole of a file's possible length
  r.BX = static_cast<uint16_t>(handle);
  r.CX = 0;
  r.DX = 0;
  r.SI = 0x7FFF;
  r.DI = 0xFFFF;
  if (!Int21Failed(r)) return DosErr::None;
  // Without SHARE DOS knows no locking (invalid function), and there is no
  // second program to lock out. Other failures (a bad handle, a drive that
  // failed) are failures.
  constexpr uint16_t InvalidFunction = 1;
  if (r.AX == InvalidFunction) return DosErr::None;
  return r.AX == 32 ? DosErr::LockViolation : r.AX;
}

uint16_t DosDeleteOpenFile(FileHandle& handle, StrRef path) {
  uint16_t code = DosClose(handle);
  if (code != DosErr::None) return code;
  code = DosDelete(path);
  if (code != DosErr::None && DosOpen(path, OpenMode::ReadWrite, handle) != DosErr::None) handle = -1;
  return code;
}

uint16_t DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
  ServiceStart();
  got = 0;
  if (uint16_t code = SyncPosition(handle)) return code;
  RealRegs r{};
  r.AX = 0x3F00;
  r.BX = static_cast<uint16_t>(handle);
  r.CX = count;
  r.DX = Offset(buffer);
  if (Int21Failed(r)) {
    Forget(handle);
    return r.AX;
  }
  got = r.AX;
  Moved(handle, got, false);
  return DosErr::None;
}

uint16_t DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written) {
  ServiceStart();
  Changes();
  written = 0;
  if (uint16_t code = SyncPosition(handle)) return code;
  RealRegs r{};
  r.AX = 0x4000;
  r.BX = static_cast<uint16_t>(handle);
  r.CX = count;
  r.DX = Offset(buffer);
  if (Int21Failed(r)) {
    Forget(handle);
    Moved(handle, 0, true);
    return r.AX;
  }
  written = r.AX;
  Moved(handle, written, true);
  Written(handle);
  return DosErr::None;
}

uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
  ServiceStart();
  if (Kept* k = KeptOf(handle)) {
    // Only noted, where the target is known and not before the start.
    const bool known = from != SeekFrom::End || k->EndKnown;
    const int32_t base = static_cast<int32_t>(from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? k->At : k->End);
    if (known && base >= 0 && (offset >= 0 ? base <= INT32_MAX - offset : base + offset >= 0)) {
      k->At = static_cast<uint32_t>(base + offset);
      position = static_cast<int32_t>(k->At);
      return DosErr::None;
    }
  }
  RealRegs r{};
  r.AX = static_cast<uint16_t>(0x4200 | static_cast<uint8_t>(from));
  r.BX = static_cast<uint16_t>(handle);
  uint32_t u = static_cast<uint32_t>(offset);
  r.CX = static_cast<uint16_t>(u >> 16);
  r.DX = static_cast<uint16_t>(u);
  if (Int21Failed(r)) {
    Forget(handle);
    return r.AX;
  }
  position = static_cast<int32_t>(static_cast<uint32_t>(r.DX) << 16 | r.AX);
  if (Kept* k = KeptOf(handle)) {
    k->At = k->DosAt = static_cast<uint32_t>(position);
    if (from == SeekFrom::End && offset == 0) {
      k->End = k->At;
      k->EndKnown = true;
    }
  }
  return DosErr::None;
}

uint16_t DosTruncate(FileHandle handle) {
  ServiceStart();
  uint16_t written;
  return DosWrite(handle, nullptr, 0, written);
}

uint16_t DosClose(FileHandle handle) {
  ServiceStart();
  Forget(handle);
  // Its bytes are DOS's now: the disk reset stores them.
  if (handle > 4 && handle < 32) UnstoredHandles &= ~(1ul << handle);
  RealRegs r{};
  r.AX = 0x3E00;
  r.BX = static_cast<uint16_t>(handle);
  return Call(r);
}

uint16_t DosGetFileStamp(FileHandle handle, FileStamp& stamp) {
  ServiceStart();
  stamp.HostSecondsLow = 0;
  stamp.HostSecondsHigh = 0;
  stamp.HostNanoseconds = 0;
  // Opened as the search found it and not written since: its stamp is
  // the one the search gave.
  const Kept* k = KeptOf(handle);
  if (k != nullptr && k->StampKnown && k->StampChanges == ChangeCount) {
    stamp.DosTime = k->Time;
    stamp.DosDate = k->Date;
    return DosErr::None;
  }
  RealRegs r{};
  r.AX = 0x5700;
  r.BX = static_cast<uint16_t>(handle);
  if (Int21Failed(r)) return r.AX;
  stamp.DosTime = r.CX;
  stamp.DosDate = r.DX;
  return DosErr::None;
}

uint16_t DosSetFileStamp(FileHandle handle, const FileStamp& stamp) {
  ServiceStart();
  RealRegs r{};
  r.AX = 0x5701;
  r.BX = static_cast<uint16_t>(handle);
  r.CX = stamp.DosTime;
  r.DX = stamp.DosDate;
  Changes();
  Written(handle);
  return Call(r);
}

// Each open file's bytes go from the handle to DOS's buffers (commit),
// and to DOSBox's host by a seek that moves nothing: DOSBox hands them over
// only at a close or a seek. Then DOS writes its buffers (disk reset), and
// SMARTDRV, where it is installed, its own.
uint16_t DosBarrier() {
  ServiceStart();
  if (!Unstored && UnstoredHandles == 0) return DosErr::None;
  RealRegs r{};
  for (uint16_t h = 5; h < 32; ++h) {
    if ((UnstoredHandles >> h & 1) == 0) continue;
    r.AX = 0x6800;
    r.BX = h;
    if (Int21Failed(r)) return r.AX;
    r.AX = 0x4201;
    r.BX = h;
    r.CX = 0;
    r.DX = 0;
    if (Int21Failed(r)) return r.AX;
  }
  r.AX = 0x0D00;
  RealInt21(&r);
  r.AX = 0x4A10;
  r.BX = 0;
  r.CX = 0xEBAB;
  RealInt2F(&r);
  if (r.AX == 0xBABE) {
    r.AX = 0x4A10;
    r.BX = 1;
    r.CX = 0xEBAB;
    RealInt2F(&r);
  }
  UnstoredHandles = 0;
  Unstored = false;
  return DosErr::None;
}

bool DosHandleIsScreen(FileHandle handle) {
  ServiceStart();
  RealRegs r{};
  r.AX = 0x4400;  // device information
  r.BX = static_cast<uint16_t>(handle);
  if (Int21Failed(r)) return false;
  // A character device that is the console's output.
  return (r.DX & 0x82) == 0x82;
}

uint16_t DosDelete(StrRef path) {
  ServiceStart();
  Changes();
  return PathCall(0x4100, path);
}

uint16_t DosRename(StrRef oldPath, StrRef newPath) {
  ServiceStart();
  Changes();
  AsciiZ from(oldPath);
  AsciiZ to(newPath);
  RealRegs r{};
  r.AX = 0x5600;
  r.DX = from.Offset();
  r.DI = to.Offset();  // ES:DI; ES is the data segment
  return Call(r);
}

uint16_t DosMakeDir(StrRef path) {
  ServiceStart();
  Changes();
  return PathCall(0x3900, path);
}

uint16_t DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data) {
  ServiceStart();
  UseSearchArea();
  uint16_t code = Found(SearchResult(PathCall(0x4E00, pattern, attrMask)), data, attrMask);
  // A search that finds nothing takes no slot.
  if (code == DosErr::None) {
    StartSearch(pattern, data);
    NoteFound(data);
  }
  return code;
}

uint16_t DosFindNext(FindData& data) {
  ServiceStart();
  UseSearchArea();
  for (int i = 0; i < 21; ++i) SearchArea.State[i] = data.Reserved[i];
  RealRegs r{};
  r.AX = 0x4F00;
  uint16_t code = Found(SearchResult(Call(r)), data, data.Reserved[21]);
  if (code == DosErr::None) NoteFound(data);
  return code;
}

int32_t DosFreeSpace(StrRef path) {
  ServiceStart();
  StrRef rest;
  uint8_t drive = PathDrive(path, CurrentDrive(), rest);
  if (drive > 25) return -1;
  RealRegs r{};
  r.AX = 0x3600;
  r.DX = static_cast<uint16_t>(drive + 1);
  RealInt21(&r);
  if (r.AX == 0xFFFF) return -1;
  // sectors per cluster * bytes per sector * free clusters, cut at 2 GB.
  uint32_t cluster = static_cast<uint32_t>(r.AX) * r.CX;
  if (cluster == 0) return 0;
  if (r.BX > static_cast<uint32_t>(INT32_MAX) / cluster) return INT32_MAX;
  return static_cast<int32_t>(cluster * r.BX);
}

uint16_t DosFullPath(StrRef path, Text<255>& full) {
  ServiceStart();
  full.Clear();
  StrRef rest;
  uint8_t drive = PathDrive(path, CurrentDrive(), rest);
  if (drive > 25) return DosErr::InvalidDrive;
  if (drive != KnownDirDrive) {
    RealRegs r{};
    r.AX = 0x4700;
    r.DX = static_cast<uint16_t>(drive + 1);
    r.SI = Offset(KnownDir);
    if (Int21Failed(r)) return r.AX;  // 15 for a drive that does not exist
    KnownDirDrive = drive;
  }
  uint16_t n = 0;
  while (n < 64 && KnownDir[n] != 0) ++n;
  ExpandPathText(drive, StrRef(KnownDir, n), rest, full);
  return DosErr::None;
}

HostDriveRecord HostDrive::Drives[HostDrive::Max];

namespace {

const HostDriveRecord* HostDriveOf(StrRef path) {
  StrRef rest;
  const char letter = static_cast<char>('A' + PathDrive(path, CurrentDrive(), rest));
  for (const HostDriveRecord& d : HostDrive::Drives)
    if (d.Letter == letter) return &d;
  return nullptr;
}

}  // namespace

bool HostHasOwnPaths(StrRef path) { return HostDriveOf(path) != nullptr; }

bool HostPathsSpelledAsTheHost() { return false; }

uint16_t DosHostPath(StrRef path, Text<255>& host) {
  uint16_t code = DosFullPath(path, host);
  const HostDriveRecord* d = HostDriveOf(path);
  if (code != DosErr::None || !d) return code;
  const Text<255> full = host;
  host = d->Folder;
  if (host.Length() + full.Length() - 2 > Text<255>::Capacity) return DosErr::PathNotFound;
  for (uint16_t i = 2; i < full.Length(); ++i) host.Append(full[i] == '\\' ? '/' : full[i]);
  return DosErr::None;
}
