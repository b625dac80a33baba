/*
 * Checks ByteCountOf, the number of bytes needed for a number of bits, first at chosen edges and
 * then for every 16-bit count. Both tests look at the number from FailureOf first, where 0 means
 * nothing was raised, and at the byte count only after that.
 */
#include "tolvane/codec/modModbus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/Failure.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::FailureOf;

struct CountRow {
  std::int16_t bits;
  int bytes;  // ignored when it overflows
  int failure;
};

class ByteCountTest : public ::testing::TestWithParam<CountRow> {};

TEST_P(ByteCountTest, GivesTheBytesThatHoldTheBits) {
  const CountRow& row = GetParam();
  // No accepted count gives -1, so a result that was never assigned shows.
  int bytes = -1;
  EXPECT_EQ(FailureOf([&] { bytes = ByteCountOf(row.bits); }), row.failure);
  if (row.failure == 0) {
    EXPECT_EQ(bytes, row.bytes);
  }
}

// The rounding step makes both ends odd: -4 (q = -0.5 rounds to zero) is accepted, 2044
// (q = 255.5 rounds to 256) is not.
INSTANTIATE_TEST_SUITE_P(
    Edges, ByteCountTest,
    ::testing::Values(CountRow{0, 0, 0}, CountRow{1, 1, 0}, CountRow{8, 1, 0}, CountRow{9, 2, 0},
                      CountRow{12, 2, 0}, CountRow{20, 3, 0}, CountRow{2033, 255, 0},
                      CountRow{2040, 255, 0}, CountRow{2041, 0, kOverflow},
                      CountRow{2044, 0, kOverflow}, CountRow{32767, 0, kOverflow},
                      CountRow{-1, 0, 0}, CountRow{-4, 0, 0}, CountRow{-5, 0, kOverflow},
                      CountRow{-32768, 0, kOverflow}),
    [](const auto& info) {
      // Test names cannot hold a minus sign, so it is spelled out. As an int, -32768 can be
      // negated without overflow.
      const int bits = info.param.bits;
      return (bits < 0 ? "BitsMinus" : "Bits") + std::to_string(bits < 0 ? -bits : bits);
    });

// Every 16-bit count: ceil(n / 8) from -4 to 2040, overflow everywhere else.
TEST(ByteCountSweepTest, AgreesWithTheCeilingOverTheWholeRange) {
  // An int, because a 16-bit counter could never pass 32767 and end the loop.
  for (int n = std::numeric_limits<std::int16_t>::min();
       n <= std::numeric_limits<std::int16_t>::max(); ++n) {
    int bytes = -1;
    const int failure = FailureOf([&] { bytes = ByteCountOf(static_cast<std::int16_t>(n)); });
    if (n < -4 || n > 2040) {
      ASSERT_EQ(failure, kOverflow) << n;
    } else {
      ASSERT_EQ(failure, 0) << n;
      ASSERT_EQ(bytes, n <= 0 ? 0 : (n + 7) / 8) << n;
    }
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
