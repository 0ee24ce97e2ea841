// Test hooks of the POSIX backend's files, clock, environment and process
// services. Only tests, benchmarks and the host start code use them.
//
// The clock: DosGetDate/DosGetTime read the host's local time, unless a
// fake clock is set. A fake clock stands still until it is advanced. The
// real binary takes a fake clock from the environment variable
//   KOPPEL_FAKE_TIME="YYYY-MM-DD HH:MM:SS"
// read once by PosixStart, so that end-to-end runs see a fixed date and
// time (hundredths 0). A value of another form is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace HostFs {

// --- Clock -------------------------------------------------------------------
// Sets a fake local date and time of day; false (and no change) for an
// impossible date or time.
bool SetFakeClock(int year, int month, int day, int hour, int minute, int second,
                  int hundredths = 0);
// Moves the fake clock on (or back, for a negative amount), across
// midnight and month ends as a real clock would.
void AdvanceFakeClock(int64_t seconds, int hundredths = 0);
// Back to the host's clock.
void ClearFakeClock();
bool FakeClockActive();
// Parses the KOPPEL_FAKE_TIME form and sets the fake clock; false when the
// text does not have that form.
bool SetFakeClockFromText(std::string_view text);

// --- Command line ----------------------------------------------------------
// What PosixStart keeps; tests that do not start through it set it here.
void SetCommandLine(int argc, char** argv);

// --- Directory cache ---------------------------------------------------------
// How often a host directory was read in full since the start.
uint64_t DirectoryScans();
// Forgets every directory learnt so far (the next use reads it again).
void ForgetDirectories();
// Change notification on or off (on by default where the host has it);
// off, outside changes are found by the directories' times alone.
void SetDirectoryWatching(bool on);

// --- Renames -------------------------------------------------------------
// How DosRename moves a name once it has found the new one free. Normally
// renameat2 with its no-replace flag; where the host refuses the flag, a
// hard link and the removal of the old name; where it has no hard links
// either (and for directories), a plain rename, guarded only by the check.
enum class RenameWay : uint8_t { NoReplaceFlag, LinkThenUnlink, PlainRename };
// Starts at the given way as if the host had refused the ways before it.
void ForceRenameWay(RenameWay way);
// Called by DosRename between its check that the new name is free and the
// host's move, so that a test can take the name in between; nullptr: none.
void SetRenameRace(void (*between)());

// --- Directory searches ------------------------------------------------------
// Searches started by DosFindFirst that have not yet reported their end.
int SearchesInUse();

// --- Code page 437 -----------------------------------------------------------
// A host name's UTF-8 as code page 437, as the DOS view maps names; false
// when some character has no code page 437 text form. (The other way,
// Cp437ToUtf8, is in host_screen.h.)
bool Utf8ToCp437(std::string_view utf8, std::string& cp437);

}  // namespace HostFs
