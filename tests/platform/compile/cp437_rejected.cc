// Literals the code page 437 conversion must refuse to compile, one per
// CASE; CASE 0 is the control that must compile.
#include "platform/cp437.h"

#if CASE == 0
const char* const Accepted = "Schließen ┌─┐ ░▒▓ \u00A0"_cp437;
#elif CASE == 1
const char* const Euro = "€"_cp437;  // no code page 437 form
#elif CASE == 2
const char* const Smiley = "☺"_cp437;  // only the glyph of control code 1
#elif CASE == 3
const char* const Emoji = "😀"_cp437;  // four bytes, no form
#elif CASE == 4
const char* const Cut = "a\xC3"_cp437;  // a sequence cut short
#elif CASE == 5
const char* const Overlong = "\xC0\x80"_cp437;
#elif CASE == 6
const char* const Surrogate = "\xED\xA0\x80"_cp437;
#elif CASE == 7
const char* const AlreadyCp437 = "l\x84uft"_cp437;  // a lone continuation byte
#endif
