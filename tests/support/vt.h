// A small terminal for the tests: it reads what the POSIX screen's renderer
// sends (cursor moves, colours, the cursor shown or hidden, clear, UTF-8
// glyphs) and keeps the cells and the cursor it would show, so that a test
// can compare what a terminal shows with the in-memory screen.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/host_screen.h"
#include "platform/services.h"

namespace kt {

// Everything the other side writes until it closes (EIO on a pty master).
inline std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, n);
  }
  return all;
}

// Colours in runs: "count x fg/bg" each.
inline std::string Runs(const std::vector<std::pair<int, int>>& colours) {
  std::string s;
  for (size_t i = 0; i < colours.size();) {
    size_t k = i;
    while (k < colours.size() && colours[k] == colours[i]) ++k;
    s += std::to_string(k - i) + "x" + std::to_string(colours[i].first) + "/" +
         std::to_string(colours[i].second) + " ";
    i = k;
  }
  return s + "\n";
}

// What a child that draws on a pseudo-terminal is to see: a colour
// terminal in a UTF-8 locale, whatever the tests were started with.
inline void AsAColourTerminal() {
  setenv("TERM", "xterm", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("NO_COLOR");
}

struct VtScreen {
  // Each cell's glyph (UTF-8) and its colour as the two SGR numbers.
  std::string Glyph[ScreenRows][ScreenColumns];
  int Fg[ScreenRows][ScreenColumns];
  int Bg[ScreenRows][ScreenColumns];
  int Row = 0, Column = 0;
  bool CursorShown = true;
  int CurFg = 39, CurBg = 49;
  size_t Unknown = 0;  // sequences not understood

  VtScreen() { Clear(); }
  void Clear() {
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c) {
        Glyph[r][c] = " ";
        Fg[r][c] = CurFg;
        Bg[r][c] = CurBg;
      }
  }

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t k = i + 2;
        bool priv = k < bytes.size() && bytes[k] == '?';
        if (priv) ++k;
        std::vector<int> params(1, 0);
        bool any = false;
        while (k < bytes.size() && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';')) {
          if (bytes[k] == ';') params.push_back(0);
          else params.back() = params.back() * 10 + (bytes[k] - '0'), any = true;
          ++k;
        }
        if (k >= bytes.size()) break;
        Sequence(priv, any ? params : std::vector<int>(), bytes[k]);
        i = k + 1;
        continue;
      }
      if (b == 0x18) {  // CAN: nothing to cancel between whole sequences
        ++i;
        continue;
      }
      if (b == '\r') {
        Column = 0;
        ++i;
        continue;
      }
      if (b == '\n') {
        if (Row < ScreenRows - 1) ++Row;
        ++i;
        continue;
      }
      size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (b < 0x20 || b == 0x7F) {
        ++Unknown;
        ++i;
        continue;
      }
      if (Row < ScreenRows && Column < ScreenColumns) {
        Glyph[Row][Column] = bytes.substr(i, len);
        Fg[Row][Column] = CurFg;
        Bg[Row][Column] = CurBg;
      }
      if (Column < ScreenColumns) ++Column;
      i += len;
    }
  }

  void Sequence(bool priv, const std::vector<int>& p, char fin) {
    auto at = [&](size_t k, int dflt) { return k < p.size() && p[k] != 0 ? p[k] : dflt; };
    if (priv) {
      if (!p.empty() && p[0] == 25 && (fin == 'h' || fin == 'l')) CursorShown = fin == 'h';
      else if (p.empty() || p[0] != 7) ++Unknown;
      return;
    }
    switch (fin) {
      case 'H':
        Row = at(0, 1) - 1;
        Column = at(1, 1) - 1;
        break;
      case 'J':
        if (at(0, 0) == 2) Clear();
        else ++Unknown;
        break;
      case 'm':
        if (p.empty()) {
          CurFg = 39;
          CurBg = 49;
        }
        for (int v : p) {
          if (v == 0) CurFg = 39, CurBg = 49;
          else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) CurFg = v;
          else if (v >= 40 && v <= 47) CurBg = v;
          else ++Unknown;
        }
        break;
      default:
        ++Unknown;
    }
  }

  // The rows it shows, trailing blanks cut.
  std::vector<std::string> ShownRows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < ScreenRows; ++r) {
      std::string row;
      for (int c = 0; c < ScreenColumns; ++c) row += Glyph[r][c];
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    return rows;
  }

  // The cells as text, one row a line, then the colours in runs, then the
  // cursor when it is shown.
  std::string Picture() const {
    std::string s;
    for (int r = 0; r < ScreenRows; ++r) {
      for (int c = 0; c < ScreenColumns; ++c) s += Glyph[r][c];
      s += "\n";
    }
    std::vector<std::pair<int, int>> colours;
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c) colours.push_back({Fg[r][c], Bg[r][c]});
    s += Runs(colours);
    s += "cursor ";
    s += CursorShown ? std::to_string(Row + 1) + ";" + std::to_string(Column + 1) : "hidden";
    return s;
  }
};

// The in-memory screen as a terminal that has been sent all of it would
// show it: the same form as VtScreen::Picture.
inline std::string ScreenPicture() {
  static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string s;
  for (int r = 0; r < ScreenRows; ++r) {
    std::string row = HostScreenRow(r + 1);
    for (char ch : row) s += Cp437ToUtf8(std::string(1, ch));
    s += "\n";
  }
  std::vector<std::pair<int, int>> colours;
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      uint8_t a = HostScreenAttr(c + 1, r + 1);
      colours.push_back({(a & 8 ? 90 : 30) + Ansi[a & 7], 40 + Ansi[(a >> 4) & 7]});
    }
  s += Runs(colours);
  s += "cursor ";
  int column, row;
  HostScreenCursor(column, row);
  s += HostCursorVisible() ? std::to_string(row) + ";" + std::to_string(column) : "hidden";
  return s;
}

}  // namespace kt
