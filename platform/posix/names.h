// The DOS view of host names in the POSIX backend (names.cpp): code page
// 437 mapping, 8.3 names and their short aliases, DOS wildcards. Not for
// the programs' code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace DosView {

// --- Code page 437 names (the table is in cp437.h) -------------------------
// Host (UTF-8) name to code page 437; false when some byte sequence is not
// UTF-8 of a code page 437 text character.
bool HostToCp437(std::string_view host, std::string& out);
std::string Cp437ToHost(std::string_view dos);
// Case folding for name comparison: a-z and the code page 437 letters that
// have both cases (ä/Ä, ö/Ö, ü/Ü, é/É, å/Å, æ/Æ, ç/Ç, ñ/Ñ).
std::string Fold(std::string_view dos);
uint8_t FoldByte(uint8_t b);

// --- Names ----------------------------------------------------------------
// A character DOS refuses in a path component given by a program.
bool ForbiddenInComponent(uint8_t b);
// True for a valid DOS 8.3 name (any case).
bool IsShortName(std::string_view dos);
// DOS wildcard match of the pattern against an 8.3 name, case ignored.
bool WildMatch(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view s);
// Letters a to z in upper case, every other byte as it is.
std::string UpperAz(std::string_view s);

// --- Aliases --------------------------------------------------------------
// The plain DOS name of a host name, or empty when DOS cannot hold it; rep
// tells whether the name has a code page 437 form at all, cp holds it.
std::string PlainName(const std::string& host, bool& rep, std::string& cp);
// A new short alias ("NAME~1.EXT") for a host name: the first whose folded
// form is not a key of taken (a directory's folded DOS names).
std::string MakeAlias(std::string_view host, const std::unordered_map<std::string, std::string>& taken);

}  // namespace DosView
