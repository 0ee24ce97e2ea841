// Test hooks of the POSIX screen and keyboard: what was drawn can be read
// back in-process, keys can be fed without a terminal. Host-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Blank screen in colour 7, cursor at the top-left, cursor-shape bytes as
// at start, no keys queued, standard input seen afresh (its end forgotten),
// no break noted, no renderer attached.
void HostScreenReset();

// One row (1-based) as 80 code page 437 characters.
std::string HostScreenRow(int row);
// Characters of a row (1-based) from column (1-based), count cells.
std::string HostScreenText(int column, int row, int count);
// The attribute of a cell (1-based).
uint8_t HostScreenAttr(int column, int row);
// The hardware cursor (1-based) as last set.
void HostScreenCursor(int& column, int& row);
// Whether the terminal cursor is shown (cursor-shape byte without bit 5).
bool HostCursorVisible();

// The final screen as it reaches a standard output that is not a terminal:
// rows down to the last non-blank one, trailing blanks cut, UTF-8, "\n"
// after each row.
std::string HostScreenDump();

// UTF-8 form of code page 437 text, as the terminal is sent it (the
// control codes as their PC glyphs).
std::string Cp437ToUtf8(std::string_view text);

// Key codes to be read before anything from standard input.
void HostInjectKeys(const std::string& codes);
// Key codes queued and not read yet.
size_t HostPendingKeys();
// True: once the injected keys are used up, standard input counts as at its
// end (no key waiting, a read returns 13). False: standard input is read.
void HostKeysAtEnd(bool atEnd);

// Draws on fd as on a terminal (ANSI sequences, UTF-8) from the next flush
// on, without touching terminal modes or signals; -1 detaches. The first
// flush after attaching draws every cell.
void HostScreenRenderTo(int fd);
// Bytes the renderer has written since it was attached, and in how many
// write calls.
uint64_t HostScreenBytesSent();
uint64_t HostScreenWrites();
// The renderer's throttle: a flush within this many milliseconds of the
// last output is held back for a later one; 0 (the default for a renderer
// attached here) sends at every flush. A terminal started by
// PosixScreenStart throttles at 20 ms. The next flush sends.
void HostScreenThrottle(int milliseconds);

// Overrides DosHandleIsScreen for standard output: 1 true, 0 false,
// -1 back to what the host says.
void HostStdOutIsScreen(int value);
