// The program's version, as the banner, the frame, the log and the exit
// handler's box give it.
#pragma once

#include "platform/cp437.h"

// Joined to the literal before it, it converts that one too.
#define KOPPEL_VERSION "1.0ß005"_cp437
