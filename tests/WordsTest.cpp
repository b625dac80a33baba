/*
 * Checks that SplitWord and JoinBytes are inverses, running each row through both and comparing
 * the bytes in between with fixed values.
 */
#include "tolvane/codec/modModbus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

// Words travel as bit patterns: splitting and joining never look at the sign.
struct WordRow {
  std::int16_t value;
  std::uint8_t high;
  std::uint8_t low;
};

class WordsTest : public ::testing::TestWithParam<WordRow> {};

TEST_P(WordsTest, SplitsIntoHighAndLowAndJoinsBack) {
  const WordRow& row = GetParam();
  // Neither seed occurs in the table, so an output left unwritten fails.
  std::uint8_t high = 0x5A;
  std::uint8_t low = 0xA5;
  SplitWord(row.value, high, low);
  EXPECT_EQ(high, row.high);
  EXPECT_EQ(low, row.low);

  // Every bit of the target is set, whatever it held before.
  std::int16_t word = static_cast<std::int16_t>(~row.value);
  JoinBytes(row.high, row.low, word);
  EXPECT_EQ(word, row.value);
}

// The rows sit at the sign edges: -256 is FF 00 and 0x00FF is 00 FF, so a low byte sign-extended
// into the high one would show.
INSTANTIATE_TEST_SUITE_P(Patterns, WordsTest,
                         ::testing::Values(WordRow{0x1234, 0x12, 0x34},  // 4660
                                           WordRow{-1, 0xFF, 0xFF}, WordRow{-2, 0xFF, 0xFE},
                                           WordRow{-32768, 0x80, 0x00}, WordRow{32767, 0x7F, 0xFF},
                                           WordRow{0, 0x00, 0x00}, WordRow{0x00FF, 0x00, 0xFF},
                                           WordRow{-256, 0xFF, 0x00}),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so it is spelled out. As an
                           // int, -32768 can be negated.
                           const int value = info.param.value;
                           return (value < 0 ? "ValueMinus" : "Value") +
                                  std::to_string(value < 0 ? -value : value);
                         });

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
