// Where the tests' layer (platform/posix/testing/) goes in, chosen at link
// time as SQLite's test file systems wrap its real one. The backend's
// services below are its own, under names of their own; the public names
// (services.h, posix.h) are defined twice: by direct.cpp, which the
// installed program links and which forwards each one straight here, and
// by the layer, which the tests and their build of koppel link instead and
// which wraps each one. So the installed program holds no test code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace PosixHost {

// The file services. Each starts by handing on a break (PosixCheckBreak),
// and its result passes Outcome on the way out (direct.cpp, the layer), so
// that the host's reason for the last one that failed is kept.
uint16_t DosOpen(StrRef path, OpenMode mode, FileHandle& handle);
uint16_t DosCreate(StrRef path, FileHandle& handle);
uint16_t DosCreateNew(StrRef path, FileHandle& handle);
uint16_t DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got);
// Stores at most room bytes of count and reports success with that many,
// as DOS does on a full disk (room 0 stores nothing and cuts nothing).
uint16_t DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written,
                  uint16_t room);
uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position);
uint16_t DosTruncate(FileHandle handle);
uint16_t DosClose(FileHandle handle);
uint16_t DosGetFileStamp(FileHandle handle, FileStamp& stamp);
uint16_t DosSetFileStamp(FileHandle handle, const FileStamp& stamp);
uint16_t DosLockFile(FileHandle handle);
uint16_t DosDeleteOpenFile(FileHandle& handle, StrRef path);
uint16_t DosDelete(StrRef path);
uint16_t DosRename(StrRef oldPath, StrRef newPath);
uint16_t DosMakeDir(StrRef path);
uint16_t DosBarrier();
uint16_t DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data);
uint16_t DosFindNext(FindData& data);
int32_t DosFreeSpace(StrRef path);
uint16_t Outcome(uint16_t code);
// The pattern of the search a record belongs to, as the program wrote it;
// empty when the search has ended or its slot was taken.
std::string_view SearchPattern(const FindData& data);

// How a rename moves a name once it has found the new one free. Normally
// renameat2 with its no-replace flag; where the host refuses the flag, a
// hard link and the removal of the old name; where it has no hard links
// either (and for directories), a plain rename, guarded only by the check.
enum class RenameWay : uint8_t { NoReplaceFlag, LinkThenUnlink, PlainRename };
// Moves src to dst unless dst is taken meanwhile, trying the ways from the
// given one on; 0 or the errno.
int MoveNoReplace(const std::string& src, const std::string& dst, RenameWay from);
// Called by DosRename between its check that the new name is free and the
// move: defined by direct.cpp and by the layer (which may take the name in
// between), not by the backend.
int MoveName(const std::string& src, const std::string& dst);

// The clock, the waits and the start.
void DosGetDate(DosDate& date);
void DosGetTime(DosTime& time);
void DosIdle(uint8_t hundredths);
bool WaitForKey(uint8_t hundredths);
// The wait of WaitForKey once no key was waiting: up to hundredths for one.
bool AwaitKey(uint8_t hundredths);
uint8_t ReadKeyCode();
// ReadKeyCode in two: its start (a break handed on, held-back output
// sent), then the wait until a key comes.
void ReadKeyStart();
uint8_t TakeKey();
void PosixStart(int argc, char** argv);
// The ends of the process (services.h), so that the layer sees them.
[[noreturn]] void DosTerminate(uint8_t exitCode);
[[noreturn]] void DosTerminateByBreak(uint8_t exitCode);
// PosixStart in two: the command line kept and SIGPIPE ignored, then the
// screen started (PosixScreenStart).
void ProcessStart(int argc, char** argv);

}  // namespace PosixHost
