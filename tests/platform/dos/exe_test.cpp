// KOPPEL.EXE as DOS loads it: the header our linker script writes agrees
// with the image, and the code asks for no more than a 386.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/shell.h"
#include "support/symbols.h"

namespace {

uint16_t Word(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// The linker's symbol values by name.
std::map<std::string, uint32_t> Symbols() {
  std::map<std::string, uint32_t> values;
  for (const kt::Symbol& s : kt::ReadSymbols(KOPPEL_EXE_SYMBOLS)) values[s.Name] = s.Address;
  return values;
}

TEST(KoppelExeTest, HeaderDescribesTheImageAndTheMemoryItNeeds) {
  const auto exe = kt::ReadBinary(KOPPEL_EXE_FILE);
  ASSERT_GE(exe.size(), 32u) << KOPPEL_EXE_FILE;
  auto syms = Symbols();
  for (const char* name : {"__code_size", "__far_paragraph", "__far_size", "__data_file_size", "__bss_end",
                           "__stack_top", "__exe_entry"})
    ASSERT_TRUE(syms.count(name)) << name;

  EXPECT_EQ(Word(exe, 0), 0x5A4D);
  // Pages of 512 bytes, the last one partly used: the file's own size.
  const uint16_t lastPage = Word(exe, 2), pages = Word(exe, 4);
  EXPECT_EQ((pages - 1) * 512u + (lastPage ? lastPage : 512u), exe.size());
  EXPECT_EQ(Word(exe, 6), 0) << "no relocations: the start code takes its segments from SS";
  const uint16_t headerParagraphs = Word(exe, 8);
  EXPECT_EQ(headerParagraphs, 2);
  // Exactly what it needs, so that the rest stays with CrossPoint.
  const uint16_t minAlloc = Word(exe, 10), maxAlloc = Word(exe, 12);
  EXPECT_EQ(minAlloc, maxAlloc);
  const uint16_t ss = Word(exe, 14), sp = Word(exe, 16), ip = Word(exe, 20), cs = Word(exe, 22);
  EXPECT_EQ(cs, 0);
  EXPECT_EQ(ip, syms["__exe_entry"]);
  // The far code segment starts after the code, the data segment after
  // both; it holds data, bss and stack.
  EXPECT_EQ(syms["__far_paragraph"], (syms["__code_size"] + 15) / 16);
  EXPECT_GT(syms["__far_size"], 0u);
  EXPECT_EQ(ss, syms["__far_paragraph"] + (syms["__far_size"] + 15) / 16);
  EXPECT_LE(syms["__code_size"], 0x10000u);
  EXPECT_LE(syms["__far_size"], 0x10000u);
  const size_t image = exe.size() - headerParagraphs * 16u;
  EXPECT_EQ(image, ss * 16u + syms["__data_file_size"]);
  EXPECT_EQ(sp, syms["__stack_top"]);
  EXPECT_EQ(sp % 2, 0);
  EXPECT_LE(sp, 0xFFF0);
  EXPECT_GT(sp, syms["__bss_end"]);
  // DOS gives the image and minAlloc paragraphs: the whole stack is in it.
  EXPECT_GE(image + minAlloc * 16u, ss * 16u + sp);
  EXPECT_LT(image + minAlloc * 16u, ss * 16u + sp + 16u);
}

TEST(KoppelExeTest, EveryDynamicInitialiserIsInTheTableTheStartCodeRuns) {
  // The initialisers are in the program's own symbols: one per object
  // (_GLOBAL__sub_I_...), or the one the link-time optimiser makes of them
  // all (_sub_I_65535_0...). Each must be in one of the tables, the main
  // code's or the far code's, read from the file as DOS loads it, and the
  // tables hold nothing else.
  auto syms = Symbols();
  ASSERT_TRUE(syms.count("__init_array_start") && syms.count("__init_array_end"));
  ASSERT_TRUE(syms.count("__far_init_array_start") && syms.count("__far_init_array_end"));
  ASSERT_EQ(syms["__init_array_end"], syms["__far_init_array_start"]);
  std::multiset<uint32_t> initialisers;
  for (const kt::Symbol& sym : kt::ReadSymbols(KOPPEL_EXE_SYMBOLS))
    if (sym.Name.find("_sub_I_") != std::string::npos) initialisers.insert(sym.Address);
  const auto exe = kt::ReadBinary(KOPPEL_EXE_FILE);
  ASSERT_GE(exe.size(), 32u);
  const size_t data = Word(exe, 8) * 16u + Word(exe, 14) * 16u;  // header, then both codes' paragraphs
  std::multiset<uint32_t> table;
  for (uint32_t at = syms["__init_array_start"]; at < syms["__far_init_array_end"]; at += 4) {
    ASSERT_LT(data + at + 3, exe.size());
    table.insert(Word(exe, data + at) | static_cast<uint32_t>(Word(exe, data + at + 2)) << 16);
  }
  EXPECT_EQ(table, initialisers);
}

TEST(KoppelExeTest, NoCoprocessorInstructions) {
  const std::string cmd = "objdump -d -m i8086 " + kt::ShellQuote(KOPPEL_EXE_ELF);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string line;
  int instructions = 0;
  std::vector<std::string> x87;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    line = buf;
    // "  addr:\tbytes\tmnemonic operands"
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    ++instructions;
    std::string mnemonic = line.substr(t2 + 1, line.find_first_of(" \n", t2 + 1) - t2 - 1);
    if (!mnemonic.empty() && mnemonic[0] == 'f' && mnemonic != "fs") x87.push_back(line);
  }
  EXPECT_EQ(pclose(p), 0);
  EXPECT_GT(instructions, 10000);
  EXPECT_TRUE(x87.empty()) << x87.size() << " x87 instructions, the first: " << x87.front();
}

}  // namespace
