// Code page 437 and Unicode on a POSIX host: one table for the terminal's
// glyphs and the host's UTF-8 names, and the UTF-8 coding both need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Cp437 {

// The character a code shows on the PC's screen: the graphic forms of
// 0x01-0x1F and 0x7F included, 0x00 as a blank.
char32_t Glyph(uint8_t code);
// The code of a text character: ASCII as itself, the upper half by its
// glyph; -1 when there is none. The graphic forms of the control codes
// are not taken back: as text they would be control codes.
int FromUnicode(char32_t cp);

// UTF-8 of cp into out (room for 4 bytes); the byte count. Safe in a
// signal handler.
size_t EncodeUtf8(char32_t cp, char* out);
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one UTF-8 sequence at s[i] and moves i past it; -1 (and i one
// byte on) for a byte that does not start a well-formed sequence,
// overlong forms and surrogates included.
int32_t DecodeUtf8(std::string_view s, size_t& i);

}  // namespace Cp437
