// Colours under DOS, which the native final screen does not show: the
// error box in the frame colour of "Colors=", the cleared screen around it
// in the colour the program found at its start.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

uint8_t CharAt(const std::string& cells, int column, int row) {  // 1-based
  return static_cast<uint8_t>(cells.at(static_cast<size_t>(((row - 1) * 80 + column - 1) * 2)));
}
uint8_t AttrAt(const std::string& cells, int column, int row) {
  return static_cast<uint8_t>(cells.at(static_cast<size_t>(((row - 1) * 80 + column - 1) * 2 + 1)));
}

TEST(DosColourTest, ErrorBoxInTheFrameColourOnTheStartColour) {
  std::vector<dt::Scenario> s(1);
  s[0].Name = "no KOPPEL.INI";
  s[0].Prepare = [](kt::Tree&, kt::Setup& setup) {
    setup.Command.Set("Colors=", "$1E $7F $7E");
    setup.Ini.reset();
  };
  s[0].End = dt::Ending::Fatal;
  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  d.Compare(0);
  const std::string& cells = d.State(0).Cells;
  ASSERT_EQ(cells.size(), 4000u);
  // The box: rows 10 to 12, columns 5 to 77.
  EXPECT_EQ(CharAt(cells, 5, 10), 0xDA);  // ┌
  EXPECT_EQ(CharAt(cells, 77, 12), 0xD9);  // ┘
  for (int column = 5; column <= 77; ++column) {
    EXPECT_EQ(AttrAt(cells, column, 10), 0x1E) << column;
    EXPECT_EQ(AttrAt(cells, column, 11), 0x1E) << column;
    EXPECT_EQ(AttrAt(cells, column, 12), 0x1E) << column;
  }
  // Around it the screen was cleared in DOS's own grey on black.
  for (int row : {1, 9, 13, 25}) EXPECT_EQ(AttrAt(cells, 40, row), 0x07) << row;
  EXPECT_EQ(AttrAt(cells, 4, 11), 0x07);
  EXPECT_EQ(AttrAt(cells, 78, 11), 0x07);
}

}  // namespace
