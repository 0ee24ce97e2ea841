// The check of a set-up, koppel --check COMMANDFILE: the configuration read
// by the netcall's own readers, so that an error is the netcall's (its
// number, its message, its exit code), and what a netcall would do with it
// told on standard output. Nothing is created, changed or settled: no log,
// no spool or outbound directory, no busy flag, no journal, no screen.
// KOPPEL.EXE has none: DOS gives it no standard output beside its screen.
#pragma once

#include <cstdint>

// The exit code: the one the netcall would end with as far as the check
// can tell (0, or 2 when it would skip an entry or find the node busy),
// or the first fatal error's; 1 when standard output failed.
uint8_t CheckSetUp();
