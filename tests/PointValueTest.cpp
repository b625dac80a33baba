/*
 * Checks the conversion between Modbus register words and point values in both directions, using
 * tables of rows that hold a point, an input and the expected result. Decoding goes from words
 * through byte order, type, scale and offset to text; encoding takes the reverse path and may
 * refuse a value with a message. Results are compared as text or as exact words, so rounding of
 * 64-bit numbers shows up. A last test joins the two paths and expects a written value to read
 * back unchanged.
 */
#include "poll/PointValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

// The defaults mean plain word order and no scaling: the value is raw times scale plus offset, so
// scale 1 and offset 0 leave the raw number alone. A row then names just what it varies.
Point Make(ValueType type, ByteOrder order = ByteOrder::kABCD, double scale = 1, double offset = 0,
           Table table = Table::kHolding) {
  Point point;
  point.name = "p";
  point.table = table;
  point.type = type;
  point.order = order;
  point.scale = scale;
  point.offset = offset;
  return point;
}

// A value that has no text, such as a decoded NaN, becomes "null", so rows can expect it like any
// other result.
std::string Text(const Value& value) {
  return ValueText(value).value_or("null");
}

struct DecodeRow {
  const char* name;
  Point point;
  std::vector<std::uint16_t> registers;
  const char* text;
};

// CDAB reverses the words, BADC swaps the two bytes inside a word, and DCBA does both. For
// 0x12345678, which is 305419896, BADC arrives as 3412 7856 and DCBA as 7856 3412. With four
// words, CDAB reverses all four and does not merely swap pairs. In the row with scale 0.5 and
// offset -40, 0xFFFE is -2, and -2 * 0.5 - 40 gives -41.
TEST(PointValue, DecodesEveryTypeAndOrder) {
  using enum ValueType;
  using enum ByteOrder;
  // 0x41 0x20 0x00 0x00 is 10.0f; 0x4024000000000000 is 10.0.
  const std::vector<DecodeRow> rows = {
      {"int16 negative", Make(kInt16), {0xFFFE}, "-2"},
      {"uint16 top", Make(kUint16), {0xFFFF}, "65535"},
      {"uint16 byte swapped", Make(kUint16, kBADC), {0x3412}, "4660"},
      {"bool on a register", Make(kBool), {0x0100}, "true"},
      {"int32 ABCD", Make(kInt32), {0xFFFF, 0xFFFE}, "-2"},
      {"int32 CDAB", Make(kInt32, kCDAB), {0xFFFE, 0xFFFF}, "-2"},
      {"uint32 BADC", Make(kUint32, kBADC), {0x3412, 0x7856}, "305419896"},
      {"uint32 DCBA", Make(kUint32, kDCBA), {0x7856, 0x3412}, "305419896"},
      {"float32 ABCD", Make(kFloat32), {0x4120, 0x0000}, "10"},
      {"float32 CDAB", Make(kFloat32, kCDAB), {0x0000, 0x4120}, "10"},
      {"float32 BADC", Make(kFloat32, kBADC), {0x2041, 0x0000}, "10"},
      {"float32 DCBA", Make(kFloat32, kDCBA), {0x0000, 0x2041}, "10"},
      {"float32 prints as a float32", Make(kFloat32), {0x4366, 0x199A}, "230.1"},
      {"float32 NaN", Make(kFloat32), {0x7FC0, 0x0000}, "null"},
      {"int64 exact", Make(kInt64), {0x8000, 0x0000, 0x0000, 0x0001}, "-9223372036854775807"},
      {"uint64 exact", Make(kUint64), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615"},
      {"uint64 CDAB reverses the words",
       Make(kUint64, kCDAB),
       {0x0004, 0x0003, 0x0002, 0x0001},
       "281483566841860"},
      {"float64 DCBA", Make(kFloat64, kDCBA), {0x0000, 0x0000, 0x0000, 0x2440}, "10"},
      {"scale 0.1 is a tenth, exactly", Make(kUint16, kABCD, 0.1), {2301}, "230.1"},
      {"scale and offset", Make(kInt16, kABCD, 0.5, -40), {0xFFFE}, "-41"},
      {"a scale that is no fraction", Make(kUint16, kABCD, 3), {7}, "21"},
      {"scaled float32", Make(kFloat32, kABCD, 0.01), {0x4120, 0x0000}, "0.1"},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing text checks the formatting too: -9223372036854775807 would be rounded if it passed
    // through a double, and a float32 must print as 230.1 without the extra digits of its double
    // form.
    EXPECT_EQ(Text(DecodeRegisters(row.point, row.registers)), row.text);
  }
}

// The value is either a boolean or a number kept as text. Text lets 18446744073709551616, one past
// the largest uint64, reach the range check intact and be quoted unchanged in the message.
struct EncodeRow {
  const char* name;
  Point point;
  WriteValue value;
  std::vector<std::uint16_t> registers;  // empty: refused with `error`
  const char* error = "";
};

TEST(PointValue, EncodesWritesBackThroughTypeOrderScaleAndOffset) {
  using enum ValueType;
  using enum ByteOrder;
  // Scaled writes undo the offset first, then the scale: (-41 + 40) / 0.5 is -2, or 0xFFFE. The
  // result must be a whole step that fits the type: 21.5 at scale 0.1 is 215, 21.55 would be 215.5
  // and is refused, and 6553.6 would be 65536, one past uint16.
  const std::vector<EncodeRow> rows = {
      {"uint16", Make(kUint16), {"4660"}, {0x1234}},
      {"int16 negative", Make(kInt16), {"-2"}, {0xFFFE}},
      {"int16 too small",
       Make(kInt16),
       {"-32769"},
       {},
       "-32769 does not fit int16 (-32768 to 32767)"},
      {"uint16 negative", Make(kUint16), {"-1"}, {}, "-1 does not fit uint16 (0 to 65535)"},
      {"a fraction unscaled", Make(kUint16), {"1.5"}, {}, "1.5 is not a whole number"},
      {"a whole number written as a float", Make(kUint16), {"7.0"}, {7}},
      {"exponent", Make(kUint32), {"1e3"}, {0x0000, 0x03E8}},
      {"int32 CDAB", Make(kInt32, kCDAB), {"-2"}, {0xFFFE, 0xFFFF}},
      {"uint32 DCBA", Make(kUint32, kDCBA), {"305419896"}, {0x7856, 0x3412}},
      {"int64 exact at its end", Make(kInt64), {"-9223372036854775808"}, {0x8000, 0, 0, 0}},
      {"uint64 exact at its end",
       Make(kUint64),
       {"18446744073709551615"},
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"uint64 past its end",
       Make(kUint64),
       {"18446744073709551616"},
       {},
       "18446744073709551616 does not fit uint64 (0 to 18446744073709551615)"},
      {"scaled", Make(kUint16, kABCD, 0.1), {"21.5"}, {215}},
      {"scaled with offset", Make(kInt16, kABCD, 0.5, -40), {"-41"}, {0xFFFE}},
      {"between two steps",
       Make(kUint16, kABCD, 0.1),
       {"21.55"},
       {},
       "21.55 is not a whole number of steps of the scale"},
      {"scaled past the range",
       Make(kUint16, kABCD, 0.1),
       {"6553.6"},
       {},
       "6553.6 does not fit uint16 (0 to 65535)"},
      {"float32", Make(kFloat32, kCDAB), {"10"}, {0x0000, 0x4120}},
      {"float32 too large", Make(kFloat32), {"1e39"}, {}, "1e39 does not fit float32"},
      {"float64 BADC", Make(kFloat64, kBADC), {"10"}, {0x2440, 0, 0, 0}},
      {"float64 beyond a double", Make(kFloat64), {"1e999"}, {}, "1e999 does not fit float64"},
      {"bool on a register", Make(kBool), {true}, {1}},
      {"bool from 0", Make(kBool), {"0"}, {0}},
      {"bool from 2", Make(kBool), {"2"}, {}, "expected true or false (or 1 or 0), not 2"},
      {"number from a boolean", Make(kUint16), {true}, {}, "expected a number, not a boolean"},
  };
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const std::optional<Encoded> encoded = EncodeWrite(row.point, row.value, error);
    // An empty list can stand for a refusal because the accepted rows here fill at least one
    // register.
    if (row.registers.empty()) {
      EXPECT_FALSE(encoded.has_value());
      EXPECT_EQ(error, row.error);
    } else {
      // Ends the whole test, not just this row, because the next line dereferences the result.
      ASSERT_TRUE(encoded.has_value()) << error;
      EXPECT_EQ(encoded->registers, row.registers);
    }
  }
}

// The same boolean type gives a register holding 1 in a holding table, but for a coil the state
// goes into its own field and the register list stays empty. Both forms of input are accepted, a
// boolean and the text "0".
TEST(PointValue, ACoilTakesItsStateAlone) {
  const Point coil = Make(ValueType::kBool, ByteOrder::kABCD, 1, 0, Table::kCoil);
  std::string error;
  const auto on = EncodeWrite(coil, {true}, error);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->coil);
  EXPECT_TRUE(on->registers.empty());
  const auto off = EncodeWrite(coil, {"0"}, error);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->coil);
}

// What a write puts in the registers reads back as the value written.
TEST(PointValue, AWriteReadsBackTheSame) {
  using enum ValueType;
  // The values would expose loss on the way: 12345678901234567890 exceeds both a signed 64-bit
  // number and the exact range of a double. The last row stores (-7.5 - 20) / 0.01, which is
  // -2750, and must come back as -7.5.
  const std::vector<std::pair<Point, std::string>> cases = {
      {Make(kInt32, ByteOrder::kDCBA), "-123456"},
      {Make(kUint64, ByteOrder::kCDAB), "12345678901234567890"},
      {Make(kFloat32, ByteOrder::kBADC), "230.1"},
      {Make(kFloat64, ByteOrder::kCDAB), "0.1"},
      {Make(kInt16, ByteOrder::kABCD, 0.01, 20), "-7.5"},
  };
  for (const auto& [point, text] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    const auto encoded = EncodeWrite(point, {text}, error);
    ASSERT_TRUE(encoded.has_value()) << error;
    EXPECT_EQ(Text(DecodeRegisters(point, encoded->registers)), text);
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
