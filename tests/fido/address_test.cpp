#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gateway/fido/address.h"

namespace {

constexpr int32_t U = 0x5A5A5A5A;  // marks a field the parse must not touch

struct AddressCase {
  std::string Text;
  bool Result;
  int32_t Zone, Net, Node, Point;
};

TEST(ParseAddressTest, TextFormsAndTheFieldsTheyLeave) {
  const AddressCase cases[] = {
      {"2:240/5", true, 2, 240, 5, 0},
      {"2:240/5.1", true, 2, 240, 5, 1},
      {"2:240/5.", true, 2, 240, 5, 0},
      {"2:240/5.0", true, 2, 240, 5, 0},
      {"1:2/3", true, 1, 2, 3, 0},
      {"2: 240/ 5", true, 2, 240, 5, 0},
      {"2: 240/ 5. 7", true, 2, 240, 5, 7},
      {"2:240/5 ", false, 2, 240, 0, 0},
      {"2:240/5@fidonet", false, 2, 240, 0, 0},
      {"2:240/5.1@fidonet", false, 2, 240, 5, 0},
      {":240/5", false, U, U, U, U},
      {"240/5", false, U, U, U, U},
      {"1:/5", false, U, U, U, U},
      {"", false, U, U, U, U},
      {"2:240", false, U, U, U, U},
      {"2:240/5.1.2", false, 2, 240, 5, 0},
      {"$2:$F0/$5", true, 2, 240, 5, 0},
      {"$2:$f0/$a.$FFFFFFFF", true, 2, 240, 10, -1},
      {"-1:2/3", true, -1, 2, 3, 0},
      {"+2:-240/70000.-1", true, 2, -240, 70000, -1},
      {"2:240/99999999999", false, 2, 240, 0, 0},
      {"2:240/2147483647.2147483648", false, 2, 240, 2147483647, 0},
      {"-2147483648:0/0", true, INT32_MIN, 0, 0, 0},
      {"2.5:240/1", false, 0, 240, 0, 0},
      {"2:/1", false, U, U, U, U},   // "/" at position 3
      {"22:/1", false, 22, 0, 1, 0},  // "/" at position 4: the net part is empty
      {"/1:2", false, U, U, U, U},
      {"123/4:5", false, 0, 0, 0, 0},  // "/" before ":": every part fails
      {"x:240/5", false, 0, 240, 5, 0},
      {"2:2437/305", true, 2, 2437, 305, 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.Text);
    FidoAddress a{U, U, U, U};
    EXPECT_EQ(ParseAddress(StrRef(c.Text.data(), static_cast<uint16_t>(c.Text.size())), a),
              c.Result);
    EXPECT_EQ(a.Zone, c.Zone);
    EXPECT_EQ(a.Net, c.Net);
    EXPECT_EQ(a.Node, c.Node);
    EXPECT_EQ(a.Point, c.Point);
  }
}

struct NumberCase {
  std::string Text;
  bool Result;
  int32_t Value;
};

TEST(ParseNumberTest, DecimalHexSignsAndRange) {
  const NumberCase cases[] = {
      {"0", true, 0},
      {"15", true, 15},
      {"   15", true, 15},
      {"+7", true, 7},
      {"-7", true, -7},
      {"$70", true, 0x70},
      {"$7f", true, 0x7F},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$000000001", true, 1},        // leading zeros are not significant
      {"$100000000", false, 0},       // a ninth significant digit
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
      {"00000000000000000001", true, 1},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"15 ", false, 0},
      {"1 5", false, 0},
      {"- 5", false, 0},
      {"$-5", false, 0},
      {"12a", false, 0},
      {"$G", false, 0},
      {"\t5", false, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("\"" + c.Text + "\"");
    int32_t v = 12345;
    EXPECT_EQ(ParseNumber(StrRef(c.Text.data(), static_cast<uint16_t>(c.Text.size())), v),
              c.Result);
    EXPECT_EQ(v, c.Value);
  }
}

TEST(SameAddressTest, ComparesAllFourFields) {
  const FidoAddress a{2, 240, 5, 1};
  EXPECT_TRUE(SameAddress(a, FidoAddress{2, 240, 5, 1}));
  EXPECT_FALSE(SameAddress(a, FidoAddress{1, 240, 5, 1}));
  EXPECT_FALSE(SameAddress(a, FidoAddress{2, 241, 5, 1}));
  EXPECT_FALSE(SameAddress(a, FidoAddress{2, 240, 6, 1}));
  EXPECT_FALSE(SameAddress(a, FidoAddress{2, 240, 5, 0}));
}

}  // namespace
