// The linker's symbols of a DOS program, from the nm listing the build
// writes beside it (<name>.sym), and the program's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kt {

struct Symbol {
  uint32_t Address;
  char Kind;  // nm's letter: T/t code, A absolute, B/b bss, D/d data
  std::string Name;
};

// Every symbol of the listing, by address.
inline std::vector<Symbol> ReadSymbols(const std::filesystem::path& listing) {
  std::vector<Symbol> syms;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string value, kind, name;
    if (fields >> value >> kind >> name)
      syms.push_back({static_cast<uint32_t>(std::stoul(value, nullptr, 16)), kind[0], name});
  }
  std::stable_sort(syms.begin(), syms.end(),
                   [](const Symbol& a, const Symbol& b) { return a.Address < b.Address; });
  return syms;
}

// The code symbol (function) whose code holds address, or nullptr.
inline const Symbol* FunctionAt(const std::vector<Symbol>& syms, uint32_t address) {
  const Symbol* found = nullptr;
  for (const Symbol& s : syms)
    if ((s.Kind == 'T' || s.Kind == 't') && s.Address <= address) found = &s;
  return found;
}

inline std::vector<unsigned char> ReadBinary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kt
