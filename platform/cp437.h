// Code page 437 texts from the UTF-8 sources: "Schließen"_cp437 is an array
// of the text's code page 437 bytes (NUL-terminated), worked out while
// compiling, so that no compiler option decides how a literal is coded and
// a program gets only the bytes, never code. A literal that is not UTF-8,
// or holds a character code page 437 has no text form for, does not
// compile. Adjacent literals join first: "a" "ä"_cp437 converts both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CodePage437 {

// The characters of codes 0x80 to 0xFF; below them the codes are ASCII.
inline constexpr char16_t UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

namespace Literal {

// Never defined and not constexpr: a conversion that reaches one stops the
// compilation, and the name says why.
void NotUtf8();
void NoCodePage437Form();

// One UTF-8 sequence at s[i]: its character, i moved past it.
consteval uint32_t Decode(const char* s, size_t n, size_t& i) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t len = 0;
  uint32_t cp = 0;
  if (b < 0x80) {
    len = 1;
    cp = b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07u;
  } else {
    NotUtf8();
  }
  if (i + len > n) NotUtf8();
  for (size_t k = 1; k < len; ++k) {
    const uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) NotUtf8();
    cp = (cp << 6) | (c & 0x3Fu);
  }
  constexpr uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) NotUtf8();
  i += len;
  return cp;
}

consteval char Code(uint32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  for (uint8_t k = 0; k < 128; ++k)
    if (UpperHalf[k] == cp) return static_cast<char>(0x80 + k);
  NoCodePage437Form();
  return 0;
}

// The literal's bytes with a terminating NUL.
template <char... C>
struct Utf8 {
  static constexpr char Bytes[] = {C..., 0};
  static constexpr size_t Size = sizeof...(C) + 1;
};

// Characters of the literal, its terminating NUL included.
template <typename S>
consteval size_t Length() {
  size_t count = 0;
  for (size_t i = 0; i < S::Size; ++count) Decode(S::Bytes, S::Size, i);
  return count;
}

template <size_t M>
struct Bytes {
  char Chars[M];
};

template <typename S>
consteval Bytes<Length<S>()> Convert() {
  Bytes<Length<S>()> out{};
  size_t k = 0;
  for (size_t i = 0; i < S::Size;) out.Chars[k++] = Code(Decode(S::Bytes, S::Size, i));
  return out;
}

// One object per distinct literal in the whole program.
template <char... C>
struct Stored {
  alignas(1) static constexpr Bytes<Length<Utf8<C...>>()> Value = Convert<Utf8<C...>>();
};

}  // namespace Literal
}  // namespace CodePage437

// An lvalue of type const char[n], usable wherever the literal itself was:
// StrRef, Text<N>, const char*, sizeof, constant expressions. The
// characters come as a pack (a GNU extension that gcc and clang share):
// clang 14 crashes printing a literal whose operator takes the standard
// class-type template parameter.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-string-literal-operator-template"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
template <typename Char, Char... C>
consteval const auto& operator""_cp437() {
  static_assert(sizeof(Char) == 1, "code page 437 texts come from one-byte literals");
  return CodePage437::Literal::Stored<static_cast<char>(C)...>::Value.Chars;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
