/*
 * Checks the conversions that raise instead of wrapping, element access with checked bounds,
 * buffers sized by their last index, and arrays with a lower bound of their own. Failures arrive
 * as RuntimeFailure. The first test catches them directly to see number and text; the others take
 * the number through FailureOf, where 0 means nothing was raised, and compare a value only in that
 * case.
 */
#include "tolvane/platform/Checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Failure.h"
#include "tolvane/platform/HostArray.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::FailureOf;

// The two failures carry the numbers and texts hosts of such controls show in their message box.
TEST(RuntimeFailureTest, OverflowAndSubscriptCarryTheirNumberAndText) {
  struct Row {
    std::function<void()> raise;
    int number;
    std::string description;
  };
  for (const Row& row : std::vector<Row>{{RaiseOverflow, 6, "Overflow"},
                                         {RaiseSubscriptOutOfRange, 9, "Subscript out of range"}}) {
    try {
      row.raise();
      // Without this a function that simply returned would pass, since the checks sit in the catch
      // block.
      ADD_FAILURE() << "nothing raised for " << row.description;
    } catch (const RuntimeFailure& failure) {
      EXPECT_EQ(failure.Number(), row.number);
      EXPECT_EQ(failure.Description(), row.description);
    }
  }
}

struct NarrowRow {
  const char* name;
  // Widened to long long so that rows for byte, 16-bit and 32-bit targets fit one table.
  std::function<long long()> convert;  // the converted value, widened back
  long long expected;                  // ignored when the conversion overflows
  int failure;
};

class NarrowTest : public ::testing::TestWithParam<NarrowRow> {};

TEST_P(NarrowTest, KeepsValuesOfTheTargetTypeAndOverflowsOutsideIt) {
  const NarrowRow& row = GetParam();
  long long result = 0;
  EXPECT_EQ(FailureOf([&] { result = row.convert(); }), row.failure);
  if (row.failure == 0) {
    EXPECT_EQ(result, row.expected);
  }
}

// The limits come with their neighbours: 255 fits a byte and 256 does not, -32768 fits 16 bits and
// -32769 does not. The last two rows are values a plain cast would change without a word: -1 would
// become 65535, and the largest unsigned 64-bit value would become -1.
INSTANTIATE_TEST_SUITE_P(
    Bounds, NarrowTest,
    ::testing::Values(
        NarrowRow{"ByteMinusOne", [] { return ToByte(-1); }, 0, kOverflow},
        NarrowRow{"ByteZero", [] { return ToByte(0); }, 0, 0},
        NarrowRow{"Byte255", [] { return ToByte(255); }, 255, 0},
        NarrowRow{"Byte256", [] { return ToByte(256); }, 0, kOverflow},
        NarrowRow{"Int16Below", [] { return ToInt16(-32769); }, 0, kOverflow},
        NarrowRow{"Int16Lowest", [] { return ToInt16(-32768); }, -32768, 0},
        NarrowRow{"Int16Highest", [] { return ToInt16(32767); }, 32767, 0},
        NarrowRow{"Int16Above", [] { return ToInt16(32768); }, 0, kOverflow},
        NarrowRow{"Int32Above", [] { return ToInt32(2147483648LL); }, 0, kOverflow},
        NarrowRow{"Int32Lowest", [] { return ToInt32(-2147483648LL); }, -2147483648LL, 0},
        // Signed to unsigned of the same width must not wrap.
        NarrowRow{"Int16FromNegativeToUint16",
                  [] { return Narrow<std::uint16_t>(static_cast<std::int16_t>(-1)); }, 0,
                  kOverflow},
        NarrowRow{"UnsignedHugeToInt64", [] { return Narrow<long long>(18446744073709551615ULL); },
                  0, kOverflow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtTest, ReachesEveryElementAndNothingOutside) {
  std::vector<std::uint8_t> buffer{10, 20, 30};
  // A const view of the same buffer, so that At is tried on const and non-const containers alike.
  const auto& view = buffer;
  At(buffer, 2) = 33;  // a reference into the buffer, not a copy
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{10, 20, 33}));
  EXPECT_EQ(At(view, 0), 10);
  // Just below, just past the end, and the lowest long long. That one is written as a subtraction
  // because 9223372036854775808 alone does not fit the type.
  for (long long index : {-1LL, 3LL, -9223372036854775807LL - 1}) {
    EXPECT_EQ(FailureOf([&] { At(buffer, index); }), kSubscriptOutOfRange) << index;
    EXPECT_EQ(FailureOf([&] { At(view, index); }), kSubscriptOutOfRange) << index;
  }
  std::vector<std::uint8_t> empty;
  // In an empty buffer even index 0 is outside.
  EXPECT_EQ(FailureOf([&] { At(empty, 0); }), kSubscriptOutOfRange);
}

TEST(SizedBufferTest, HoldsIndicesZeroToLastAndRefusesALastIndexBelowZero) {
  // The argument is the last index, not the size: 0 gives one element and 4 gives five, all zero
  // or false. A last index of -1 would mean no elements, and is refused instead of giving an empty
  // buffer.
  EXPECT_EQ(SizedBuffer<std::uint8_t>(0), std::vector<std::uint8_t>(1, 0));
  EXPECT_EQ(SizedBuffer<bool>(4), std::vector<bool>(5, false));
  for (long long last : {-1LL, -2LL, -32768LL}) {
    EXPECT_EQ(FailureOf([&] { SizedBuffer<std::uint8_t>(last); }), kSubscriptOutOfRange) << last;
  }
}

TEST(HostArrayTest, ReadsByHostIndexWithinItsBounds) {
  struct Row {
    const char* name;
    HostArray<int> array;
    long long index;
    int expected;  // ignored when the index is outside
    int failure;
  };
  // The index counts from the array's own lower bound. With bound 1, index 3 is the third element,
  // 9, and index 0 does not exist; with bound -1, index 0 is the second element, 8.
  const std::vector<Row> rows{
      {"first of zero-based", HostArray<int>{7, 8, 9}, 0, 7, 0},
      {"last of zero-based", HostArray<int>{7, 8, 9}, 2, 9, 0},
      {"past the end", HostArray<int>{7, 8, 9}, 3, 0, kSubscriptOutOfRange},
      {"below zero", HostArray<int>{7, 8, 9}, -1, 0, kSubscriptOutOfRange},
      {"empty", HostArray<int>{}, 0, 0, kSubscriptOutOfRange},
      {"one-based lacks 0", HostArray<int>({7, 8, 9}, 1), 0, 0, kSubscriptOutOfRange},
      {"one-based first", HostArray<int>({7, 8, 9}, 1), 1, 7, 0},
      {"one-based last", HostArray<int>({7, 8, 9}, 1), 3, 9, 0},
      {"negative lower bound", HostArray<int>({7, 8, 9}, -1), 0, 8, 0},
  };
  for (const Row& row : rows) {
    // Rows that expect 0 are the ones that fail, so a value left unassigned cannot pass for a good
    // read.
    int value = 0;
    EXPECT_EQ(FailureOf([&] { value = row.array(row.index); }), row.failure) << row.name;
    if (row.failure == 0) {
      EXPECT_EQ(value, row.expected) << row.name;
    }
  }
}

TEST(HostArrayTest, ReportsItsBounds) {
  const HostArray<int> oneBased({7, 8, 9}, 1);
  EXPECT_EQ(oneBased.LowerBound(), 1);
  EXPECT_EQ(oneBased.UpperBound(), 3);
  const HostArray<int> empty;
  EXPECT_TRUE(empty.empty());
  // An upper bound below the lower one is how an empty array shows: a loop from lower to upper
  // runs no times.
  EXPECT_LT(empty.UpperBound(), empty.LowerBound());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
