// Line-by-line reading of the configuration files. Once a file is open, a
// failing read or close is not tested for: it ends the run.
#pragma once

#include "platform/runtime.h"
#include "platform/textfile.h"

// False at the file's end; otherwise the next line (at most 255 characters).
inline bool NextConfigLine(TextFile& f, Str255& line) {
  if (TextEof(f)) return false;
  uint16_t code = TextReadLine(f, line);
  if (code != 0) RunError(code);
  return true;
}

inline void CloseConfigFile(TextFile& f) {
  uint16_t code = TextClose(f);
  if (code != 0) RunError(code);
}
