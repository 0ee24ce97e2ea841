// The terminal side of the POSIX screen (terminal.cpp), as the keyboard's
// breaks and the test hooks need it. Not for the programs' code.
#pragma once

namespace PosixScreen {

// A break signal that ends the process at once: the terminal given back,
// or the final screen written out. Async-signal-safe.
void EndBySignal();
// No renderer attached, no throttle; standard output a screen as the host
// says.
void ResetTerminal();
// Sends what flushes held back: before a key is read or waited for.
void SendHeldBack();
// The same once the throttle interval is over: at the start of a service.
void SendHeldBackIfDue();

}  // namespace PosixScreen
