// The MS-DOS services the programs use, in DOS's own granularity. Each
// backend (platform/posix/ for a POSIX host, platform/dos/ for real mode)
// implements these plain functions; the choice is made at link time.
//
// Every service that can fail returns a DOS error code, 0 for success.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace DosErr {
constexpr uint16_t None = 0;
constexpr uint16_t FileNotFound = 2;
constexpr uint16_t PathNotFound = 3;
constexpr uint16_t TooManyOpenFiles = 4;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t InvalidHandle = 6;
constexpr uint16_t InvalidDrive = 15;
constexpr uint16_t NotSameDevice = 17;
constexpr uint16_t NoMoreFiles = 18;
constexpr uint16_t WriteFault = 29;
constexpr uint16_t LockViolation = 33;
constexpr uint16_t FileAlreadyExists = 80;
// A critical error (int 24h) answered with "fail".
constexpr uint16_t FailedOnCriticalError = 83;
// The conventional run-time codes for failed block transfers.
constexpr uint16_t DiskRead = 100;
constexpr uint16_t DiskWrite = 101;
}  // namespace DosErr

namespace Attr {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t Volume = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
// Never in a DOS directory: a POSIX host's symbolic link, listed as what it
// leads to. Read through, it is that file; it is never mail to move.
constexpr uint8_t Link = 0x40;
// The searches' masks: files of every attribute but no directory or volume
// label (the DOS view's entries it cannot use are volume labels); every
// entry of any kind, for a name taken.
constexpr uint8_t FilesOnly = ReadOnly | Hidden | System | Archive;
constexpr uint8_t AnyEntry = ReadOnly | Hidden | System | Volume | Directory | Archive;
}  // namespace Attr

using FileHandle = int16_t;
constexpr FileHandle StdInHandle = 0;
constexpr FileHandle StdOutHandle = 1;

enum class OpenMode : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };

// A file's date and time stamp. DosTime/DosDate are the packed DOS values;
// a host backend may keep the host's exact stamp beside them so that a copy
// carries it over unchanged. Code above the backend only passes it along.
struct FileStamp {
  uint16_t DosTime;
  uint16_t DosDate;
  int32_t HostSecondsLow;
  int32_t HostSecondsHigh;
  int32_t HostNanoseconds;
};

// One directory-search record, like DOS's disk transfer area.
struct FindData {
  uint8_t Reserved[24];  // backend's search state
  uint8_t Attribute;
  uint16_t Time;
  uint16_t Date;
  int32_t Size;
  char Name[13];  // 8.3 form, upper case, NUL-terminated
  uint8_t NameLen;
  StrRef NameRef() const { return StrRef(Name, NameLen); }
};

struct DosDate {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t DayOfWeek;
};

struct DosTime {
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Hundredths;
};

// --- Files by handle ---------------------------------------------------
uint16_t DosOpen(StrRef path, OpenMode mode, FileHandle& handle);
// Creates the file, emptying an existing one; normal attributes.
uint16_t DosCreate(StrRef path, FileHandle& handle);
// Creates a file that does not exist yet (DOS function 5Bh): FileAlreadyExists
// when the name is taken by an entry of any kind; normal attributes.
uint16_t DosCreateNew(StrRef path, FileHandle& handle);
// For a copy's temporary: the backend may gather the handle's writes and
// hand them to the system in larger pieces, always before any other call on
// the handle or on a path. A gathered write that fails fails the call that
// writes it out (the handle's stamp or close, at the latest). Never for a
// file that is appended to or must hold each write at once.
void DosGatherWrites(FileHandle handle);
uint16_t DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got);
uint16_t DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written);
uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position);
// Cuts the file at the current position (DOS: a write of 0 bytes).
uint16_t DosTruncate(FileHandle handle);
uint16_t DosClose(FileHandle handle);
uint16_t DosGetFileStamp(FileHandle handle, FileStamp& stamp);
uint16_t DosSetFileStamp(FileHandle handle, const FileStamp& stamp);
// Takes the whole file for this process until it ends: LockViolation while
// another live process holds it; FileNotFound when the file lost its name
// meanwhile (open it again). Where the system cannot lock (DOS without
// SHARE, where only one program runs), it succeeds.
uint16_t DosLockFile(FileHandle handle);
// Removes the file of an open handle, which is then the program's no more
// (handle -1), so that the removal can be a run's last change, with nothing
// on the disk after it: DOS closes the handle first (it must not see an open
// file removed); a POSIX host, which locks, removes the name only and leaves
// the descriptor and its lock to the process's end, so that the lock holds
// until the name is gone and no close follows. When it fails, handle is open
// on the file again (reopened if need be; -1 when that failed too).
uint16_t DosDeleteOpenFile(FileHandle& handle, StrRef path);
// Everything this process wrote, created, renamed or removed before the
// call is on stable storage when it returns None; otherwise the error
// (WriteFault when the system could not store it). A barrier with nothing
// changed since the last one costs nothing.
uint16_t DosBarrier();
// True when the handle is standard output going to the screen (not redirected).
bool DosHandleIsScreen(FileHandle handle);

// --- Names and directories --------------------------------------------
uint16_t DosDelete(StrRef path);
uint16_t DosRename(StrRef oldPath, StrRef newPath);
uint16_t DosMakeDir(StrRef path);
uint16_t DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data);
uint16_t DosFindNext(FindData& data);
// Bytes available on the drive that holds path; -1 for a drive that does
// not exist. Values above the 32-bit range are reported as INT32_MAX.
int32_t DosFreeSpace(StrRef path);
// Drive and current directory in front, "." and ".." resolved, a to z in
// upper case, "\" between components.
uint16_t DosFullPath(StrRef path, Text<255>& full);
// True when the files under path lie on a host with paths of its own
// beneath the DOS view: always on a POSIX host; under DOS where a HostDrive
// gives the folder an emulator mounts path's drive from.
bool HostHasOwnPaths(StrRef path);
// False where DosHostPath cannot tell how the host spells a name and gives
// the DOS view's upper case (an emulator's drive under DOS).
bool HostPathsSpelledAsTheHost();
// Under DOS, where the host keeps a drive's files (the emulator's mount):
// Letter 'A' to 'Z', 0 for a free slot; Folder without a trailing "/".
// The POSIX host knows its paths and never reads them.
struct HostDriveRecord {
  char Letter;
  Text<127> Folder;
};
namespace HostDrive {
constexpr uint8_t Max = 4;
extern HostDriveRecord Drives[Max];
}  // namespace HostDrive
// The existing entry path names, as the host itself names it, for programs
// that read it outside the DOS view (a mailer reading a flow file):
// absolute, every component as the host spells it. DOS gives its full
// path, or on a drive with a HostDrive the folder and the path below the
// root with "/" between components, in upper case as an emulator makes
// every name a DOS program creates (it cannot tell how the host spells a
// name). FileNotFound or PathNotFound when there is no such entry;
// PathNotFound, as DOS fails a path too long, when the host's path does
// not fit host or holds a control character (it could not stand in a
// line of text): never cut.
uint16_t DosHostPath(StrRef path, Text<255>& host);

// --- Clock, environment, process ----------------------------------------
void DosGetDate(DosDate& date);
void DosGetTime(DosTime& time);
// False when the variable is not set.
bool DosGetEnv(StrRef name, Text<255>& value);
int DosArgCount();  // arguments after the program name
void DosArg(int index, Text<255>& value);  // index 1 .. DosArgCount()
// The last component of the path the program was started by.
void DosProgramName(Text<79>& name);
[[noreturn]] void DosTerminate(uint8_t exitCode);
// Ends the process as the break that was noticed ends it: DOS with exitCode,
// a POSIX host by the signal itself.
[[noreturn]] void DosTerminateByBreak(uint8_t exitCode);
// Why the last file service that failed did, in the host's own words
// where they tell more than its DOS code ("no space left on device",
// "read-only file system"); a write that stored less than it was given
// counts as failed. Empty otherwise, and after HostForgetFailure. For the
// lines beside the screen alone: DOS, which writes none, has neither.
StrRef HostFailureReason();
void HostForgetFailure();
// A line for whoever runs the program, beside the screen: a POSIX host
// writes it to standard error (kept until the terminal is given back where
// the screen is drawn on the same terminal); DOS drops it, since its
// handle 2 is the console the screen is drawn on.
void HostNote(StrRef line);
// A line on standard output, in the characters of the host's locale, for a
// run that draws no screen (the check of a set-up, a POSIX host's only:
// DOS has none); false when it could not be written.
bool HostPrint(StrRef line);
// A line of the run's summary: a POSIX host keeps it for the end, where it
// follows the final screen on a standard output the screen was not drawn
// on, and drops it where the screen was drawn. DOS has none: its calls are
// not built there.
void HostSummary(StrRef line);
// This process's number: a POSIX host's pid, DOS's program segment prefix.
uint32_t DosProcessId();
// How a lock file of this program begins, followed by its process's number
// in decimal.
constexpr char OwnLockMark[] = "koppel pid ";
// True when the file at path begins with OwnLockMark and its number names
// no process that runs now besides this one: a POSIX host asks the system;
// DOS, where no other program runs and a segment tells nothing, never knows.
bool HostLockOwnerGone(StrRef path);
// Code location of addr relative to the program's load address.
void DosCodeLocation(const void* addr, uint16_t& segment, uint16_t& offset);

// --- Screen and keyboard -------------------------------------------------
// The 80x25 cells; columns and rows here are 0-based and absolute.
constexpr uint8_t ScreenColumns = 80;
constexpr uint8_t ScreenRows = 25;
void ScreenInit();
uint8_t ScreenStartAttr();  // the text colour in use at program start
void ScreenPut(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr);
uint16_t ScreenGet(uint8_t column, uint8_t row);  // ch | attr << 8
void ScreenSetCursor(uint8_t column, uint8_t row);
// Moves the cells of columns left..right of rows top+1..bottom up one row
// and fills row bottom there with blanks in attr, as ScreenGet and
// ScreenPut cell by cell would (the corners within the screen).
void ScreenScrollUp(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr);
// Makes the screen show what was put; false when the output failed. A
// backend that sends the screen somewhere may hold back what follows its
// last output closely and send it with a later one, but never beyond the
// next ScreenShow, a key read or wait, a DosIdle, or the end of the process.
bool ScreenFlush();
// Makes the screen show what was put, now.
bool ScreenShow();
// Whether what is put can be seen during the run: DOS's video memory can;
// a POSIX host's cells only where it draws them on a terminal, else they
// are read at the end alone.
bool ScreenDrawn();
bool KeyWaiting();
// Waits until a key is waiting, for about hundredths/100 seconds at most,
// giving the time to the system meanwhile: a POSIX host sleeps on standard
// input (and moves a fake clock on by the time waited); DOS gives one time
// slice away. True when a key is waiting, and at once where none can come
// any more (a POSIX host's standard input, no terminal, at its end).
bool WaitForKey(uint8_t hundredths);
uint8_t ReadKeyCode();
// Gives the time away for about hundredths/100 seconds, keys or not: a
// POSIX host sleeps (a fake clock moves on by that time instead, at once);
// DOS gives one time slice away. A break ends the wait.
void DosIdle(uint8_t hundredths);
// The BIOS data area's cursor-shape bytes: 0 is 0040:0060, 1 is 0040:0061.
uint8_t CursorShapeByte(uint8_t index);
void SetCursorShapeByte(uint8_t index, uint8_t value);
