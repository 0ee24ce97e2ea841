// The keyboard side of the POSIX screen (keys.cpp), as the terminal's
// set-up and the test hooks need it. Not for the programs' code.
#pragma once

namespace PosixScreen {

// Whether standard input is a terminal, looked at once (again after
// ResetKeys).
bool StdinIsTerminal();
// No keys queued, standard input seen afresh, no break noted.
void ResetKeys();

}  // namespace PosixScreen
