// The file services as the tests see them: each call passes the fault plan
// (Enter) before the backend's own service and Leave after it, as SQLite's
// test file systems wrap its real one. A call the plan fails never reaches
// the backend; it only hands on a break, as every service does first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/seams.h"
#include "platform/posix/testing/faults.h"
#include "platform/posix/testing/hooks.h"
#include "platform/posix/testing/powercut.h"
#include "platform/services.h"

using Faults::Call;
using Faults::Service;

namespace {

// A handle of a file the program opened (the standard handles are none):
// the path it was opened by, and whether it may change the file.
struct OpenFile {
  bool Open = false;
  bool Writable = false;
  std::string Path;
};
std::vector<OpenFile> gFiles;

const OpenFile* FileOf(FileHandle h) {
  if (h <= 2 || static_cast<size_t>(h) >= gFiles.size() || !gFiles[h].Open) return nullptr;
  return &gFiles[h];
}

std::string_view View(StrRef s) { return std::string_view(s.Ptr, s.Len); }

Call OnPath(Service kind, bool changes, StrRef path, StrRef other = StrRef()) {
  Call c{};
  c.Kind = kind;
  c.Changes = changes;
  c.Path = View(path);
  c.Other = View(other);
  return c;
}

// A call on a handle; false: not on a file, so the plan never sees it and
// it goes straight on.
bool OnHandle(Call& c, Service kind, FileHandle h, bool changes) {
  const OpenFile* f = FileOf(h);
  if (!f) return false;
  c = Call{};
  c.Kind = kind;
  c.Handle = h;
  c.Changes = changes;
  c.Path = f->Path;
  return true;
}

// A call the plan fails: it hands on a break, as the service would have
// done first, and changes nothing.
uint16_t Refuse(const Faults::Outcome& f) {
  PosixCheckBreak();
  return PosixHost::Outcome(static_cast<uint16_t>(f.Value));
}

uint16_t Finish(const Call& c, uint16_t result) {
  PosixHost::Outcome(result);
  Faults::Leave(c, result);
  return result;
}

HostFs::RenameWay gRenameWay = HostFs::RenameWay::NoReplaceFlag;
void (*gRenameRace)() = nullptr;

}  // namespace

void Faults::Leave(const Call& c, uint16_t result) {
  PowerCut::After(c, result);
  switch (c.Kind) {
    case Service::Open:
    case Service::Create:
    case Service::CreateNew:
      if (result == DosErr::None && c.Handle > 2) {
        if (gFiles.size() <= static_cast<size_t>(c.Handle)) gFiles.resize(c.Handle + 1);
        gFiles[c.Handle] = OpenFile{true, c.Changes, std::string(c.Path)};
      }
      break;
    case Service::Close:
      // The backend lets go of a file's handle whatever the host's close says.
      if (FileOf(c.Handle)) gFiles[c.Handle] = OpenFile{};
      break;
    case Service::Delete:
      // DosDeleteOpenFile: the handle goes with the name.
      if (result == DosErr::None && FileOf(c.Handle)) gFiles[c.Handle] = OpenFile{};
      break;
    default:
      break;
  }
}

namespace HostFs {
void ForceRenameWay(RenameWay way) { gRenameWay = way; }
void SetRenameRace(void (*between)()) { gRenameRace = between; }
}  // namespace HostFs

int PosixHost::MoveName(const std::string& src, const std::string& dst) {
  if (gRenameRace) gRenameRace();
  return MoveNoReplace(src, dst, gRenameWay);
}

uint16_t DosOpen(StrRef path, OpenMode mode, FileHandle& handle) {
  Call c = OnPath(Service::Open, mode != OpenMode::Read, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    handle = -1;
    return Refuse(f);
  }
  const uint16_t err = PosixHost::DosOpen(path, mode, handle);
  c.Handle = handle;
  return Finish(c, err);
}

uint16_t DosCreate(StrRef path, FileHandle& handle) {
  Call c = OnPath(Service::Create, true, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    handle = -1;
    return Refuse(f);
  }
  const uint16_t err = PosixHost::DosCreate(path, handle);
  c.Handle = handle;
  return Finish(c, err);
}

uint16_t DosCreateNew(StrRef path, FileHandle& handle) {
  Call c = OnPath(Service::CreateNew, true, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    handle = -1;
    return Refuse(f);
  }
  const uint16_t err = PosixHost::DosCreateNew(path, handle);
  c.Handle = handle;
  return Finish(c, err);
}

uint16_t DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
  Call c;
  if (!OnHandle(c, Service::Read, handle, false))
    return PosixHost::Outcome(PosixHost::DosRead(handle, buffer, count, got));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    got = 0;
    return Refuse(f);
  }
  return Finish(c, PosixHost::DosRead(handle, buffer, count, got));
}

uint16_t DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written) {
  Call c;
  if (!OnHandle(c, Service::Write, handle, true))
    return PosixHost::Outcome(PosixHost::DosWrite(handle, buffer, count, written, count));
  c.Offset = HostFs::HandlePosition(handle);
  c.Length = count;
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    written = 0;
    return Refuse(f);
  }
  const uint16_t room = f.Short && f.Value < count ? static_cast<uint16_t>(f.Value) : count;
  return Finish(c, PosixHost::DosWrite(handle, buffer, count, written, room));
}

uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
  Call c;
  if (!OnHandle(c, Service::Seek, handle, false))
    return PosixHost::Outcome(PosixHost::DosSeek(handle, offset, from, position));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    position = 0;
    return Refuse(f);
  }
  return Finish(c, PosixHost::DosSeek(handle, offset, from, position));
}

uint16_t DosTruncate(FileHandle handle) {
  Call c;
  if (!OnHandle(c, Service::Truncate, handle, true))
    return PosixHost::Outcome(PosixHost::DosTruncate(handle));
  c.Offset = HostFs::HandlePosition(handle);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosTruncate(handle));
}

uint16_t DosClose(FileHandle handle) {
  Call c;
  const OpenFile* file = FileOf(handle);
  if (!OnHandle(c, Service::Close, handle, file && file->Writable))
    return PosixHost::Outcome(PosixHost::DosClose(handle));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosClose(handle));
}

uint16_t DosGetFileStamp(FileHandle handle, FileStamp& stamp) {
  Call c;
  if (!OnHandle(c, Service::GetStamp, handle, false))
    return PosixHost::Outcome(PosixHost::DosGetFileStamp(handle, stamp));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    stamp = FileStamp{};
    return Refuse(f);
  }
  return Finish(c, PosixHost::DosGetFileStamp(handle, stamp));
}

uint16_t DosSetFileStamp(FileHandle handle, const FileStamp& stamp) {
  Call c;
  if (!OnHandle(c, Service::SetStamp, handle, true))
    return PosixHost::Outcome(PosixHost::DosSetFileStamp(handle, stamp));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosSetFileStamp(handle, stamp));
}

uint16_t DosLockFile(FileHandle handle) {
  Call c;
  if (!OnHandle(c, Service::Lock, handle, false))
    return PosixHost::Outcome(PosixHost::DosLockFile(handle));
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosLockFile(handle));
}

// One call for the plan, by the path: nothing that changes the disk comes
// after the name is gone.
uint16_t DosDeleteOpenFile(FileHandle& handle, StrRef path) {
  Call c = OnPath(Service::Delete, true, path);
  c.Handle = handle;
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosDeleteOpenFile(handle, path));
}

uint16_t DosDelete(StrRef path) {
  Call c = OnPath(Service::Delete, true, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosDelete(path));
}

uint16_t DosRename(StrRef oldPath, StrRef newPath) {
  Call c = OnPath(Service::Rename, true, oldPath, newPath);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosRename(oldPath, newPath));
}

uint16_t DosMakeDir(StrRef path) {
  Call c = OnPath(Service::MakeDir, true, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosMakeDir(path));
}

uint16_t DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data) {
  Call c = OnPath(Service::FindFirst, false, pattern);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosFindFirst(pattern, attrMask, data));
}

uint16_t DosFindNext(FindData& data) {
  // The search's own pattern, copied: the search may end in the call.
  const std::string pattern(PosixHost::SearchPattern(data));
  Call c{};
  c.Kind = Service::FindNext;
  c.Path = pattern;
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosFindNext(data));
}

// A barrier stores what the file-changing calls before it did and changes
// nothing itself: it has its own name for the plan, no number among them.
uint16_t DosBarrier() {
  Call c{};
  c.Kind = Service::Sync;
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) return Refuse(f);
  return Finish(c, PosixHost::DosBarrier());
}

// Free space changes and holds nothing: no Leave.
int32_t DosFreeSpace(StrRef path) {
  Call c = OnPath(Service::FreeSpace, false, path);
  const Faults::Outcome f = Faults::Enter(c);
  if (f.Fail) {
    PosixCheckBreak();
    return static_cast<int32_t>(f.Value);
  }
  return PosixHost::DosFreeSpace(path);
}

void DosTerminate(uint8_t exitCode) {
  Faults::AtEnd();
  PosixHost::DosTerminate(exitCode);
}

void DosTerminateByBreak(uint8_t exitCode) {
  Faults::AtEnd();
  PosixHost::DosTerminateByBreak(exitCode);
}
