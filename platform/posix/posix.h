// Host-only entry points of the POSIX backend (start-up and test hooks).
#pragma once

void PosixStart(int argc, char** argv);
