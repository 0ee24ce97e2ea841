// The public services of the installed program: each goes straight to the
// backend's own (seams.h), its result through Outcome. The tests link the
// layer in platform/posix/testing in place of this file.
#include "platform/posix/posix.h"
#include "platform/posix/seams.h"
#include "platform/services.h"

namespace {
uint16_t Told(uint16_t code) { return PosixHost::Outcome(code); }
}  // namespace

uint16_t DosOpen(StrRef path, OpenMode mode, FileHandle& handle) {
  return Told(PosixHost::DosOpen(path, mode, handle));
}
uint16_t DosCreate(StrRef path, FileHandle& handle) {
  return Told(PosixHost::DosCreate(path, handle));
}
uint16_t DosCreateNew(StrRef path, FileHandle& handle) {
  return Told(PosixHost::DosCreateNew(path, handle));
}
uint16_t DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
  return Told(PosixHost::DosRead(handle, buffer, count, got));
}
uint16_t DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written) {
  return Told(PosixHost::DosWrite(handle, buffer, count, written, count));
}
uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
  return Told(PosixHost::DosSeek(handle, offset, from, position));
}
uint16_t DosTruncate(FileHandle handle) { return Told(PosixHost::DosTruncate(handle)); }
uint16_t DosClose(FileHandle handle) { return Told(PosixHost::DosClose(handle)); }
uint16_t DosGetFileStamp(FileHandle handle, FileStamp& stamp) {
  return Told(PosixHost::DosGetFileStamp(handle, stamp));
}
uint16_t DosSetFileStamp(FileHandle handle, const FileStamp& stamp) {
  return Told(PosixHost::DosSetFileStamp(handle, stamp));
}
uint16_t DosLockFile(FileHandle handle) { return Told(PosixHost::DosLockFile(handle)); }
uint16_t DosDeleteOpenFile(FileHandle& handle, StrRef path) {
  return Told(PosixHost::DosDeleteOpenFile(handle, path));
}
uint16_t DosDelete(StrRef path) { return Told(PosixHost::DosDelete(path)); }
uint16_t DosRename(StrRef oldPath, StrRef newPath) {
  return Told(PosixHost::DosRename(oldPath, newPath));
}
uint16_t DosMakeDir(StrRef path) { return Told(PosixHost::DosMakeDir(path)); }
uint16_t DosBarrier() { return Told(PosixHost::DosBarrier()); }
uint16_t DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data) {
  return Told(PosixHost::DosFindFirst(pattern, attrMask, data));
}
uint16_t DosFindNext(FindData& data) { return Told(PosixHost::DosFindNext(data)); }
int32_t DosFreeSpace(StrRef path) { return PosixHost::DosFreeSpace(path); }

int PosixHost::MoveName(const std::string& src, const std::string& dst) {
  return MoveNoReplace(src, dst, RenameWay::NoReplaceFlag);
}

void DosGetDate(DosDate& date) { PosixHost::DosGetDate(date); }
void DosGetTime(DosTime& time) { PosixHost::DosGetTime(time); }
void DosIdle(uint8_t hundredths) { PosixHost::DosIdle(hundredths); }
bool WaitForKey(uint8_t hundredths) { return PosixHost::WaitForKey(hundredths); }
uint8_t ReadKeyCode() { return PosixHost::ReadKeyCode(); }
void PosixStart(int argc, char** argv) { PosixHost::PosixStart(argc, argv); }
void PosixStartWithoutScreen(int argc, char** argv) {
  PosixHost::ProcessStart(argc, argv);
  PosixLinesStart();
}
void DosTerminate(uint8_t exitCode) { PosixHost::DosTerminate(exitCode); }
void DosTerminateByBreak(uint8_t exitCode) { PosixHost::DosTerminateByBreak(exitCode); }
