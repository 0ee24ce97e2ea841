// Test hooks of the POSIX backend's files, environment and process
// services: what the backend itself keeps. The fake clock, the fault plan
// and the rename hooks are the tests' layer's (testing/hooks.h). Only
// tests, benchmarks and the host start code use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace HostFs {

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

// --- Handles -------------------------------------------------------------
// A handle's position: the layer keeps a file's own, not the host.
int64_t HandlePosition(int16_t handle);

// --- Directory searches ------------------------------------------------------
// Searches started by DosFindFirst that have not yet reported their end.
int SearchesInUse();

// --- Code page 437 -----------------------------------------------------------
// A host name's UTF-8 as code page 437, as the DOS view maps names; false
// when some character has no code page 437 text form. (The other way,
// Cp437ToUtf8, is in host_screen.h.)
bool Utf8ToCp437(std::string_view utf8, std::string& cp437);

}  // namespace HostFs
