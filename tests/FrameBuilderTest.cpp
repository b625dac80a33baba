/*
 * Checks how `BuildQuery` turns a slave number, function code, address, count and data into a
 * Modbus RTU request, and what it leaves behind when it cannot. Tables of rows feed two
 * parameterised tests, one for complete frames and one for failures; separate tests cover the
 * largest blocks and codes without a layout. The frame and length are outputs that the caller
 * passes in, so the tests fill them beforehand with recognisable values, such as a length of -7.
 * That makes an output left alone distinguishable from one written with a wrong result.
 */
#include "tolvane/codec/modModbus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/Failure.h"
#include "support/Hex.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::FailureOf;
using testing::Hex;
using testing::HexOf;

// CRCs of the frames beyond the published examples come from an independent CRC-16/MODBUS
// (reflected 0xA001, init FFFF) that reproduces the published ones and the check value 4B37.
struct FrameRow {
  std::uint8_t slave;
  std::uint8_t functionCode;
  // Signed, but sent as its 16-bit pattern, high byte first: -1 goes out as FF FF and -32768 as 80
  // 00.
  std::int16_t address;
  std::int16_t count;
  const char* data;
  // The complete expected frame as hex text, ending in the CRC with its low byte first.
  const char* frame;
  const char* variant = "";  // tells apart rows that build the same frame
};

class BuildQueryTest : public ::testing::TestWithParam<FrameRow> {};

TEST_P(BuildQueryTest, LaysOutTheWholeFrame) {
  const FrameRow& row = GetParam();
  // 14 bytes is longer than any frame in the table, the longest being 13, so a buffer that was
  // overwritten but not shortened would show its old tail.
  ByteBuffer frame = Hex("DE AD BE EF DE AD BE EF DE AD BE EF DE AD");  // replaced entirely
  std::int16_t length = -7;
  BuildQuery(row.slave, row.functionCode, row.address, row.count, Hex(row.data), frame, length);
  EXPECT_EQ(HexOf(frame), HexOf(Hex(row.frame)));
  EXPECT_EQ(length, static_cast<std::int16_t>(frame.size()));
}

// Codes 5 and 6 send two data bytes in place of the count; 7, 11, 12 and 17 send neither address
// nor count. For 15 and 16 a byte count B precedes the data: ten coils give B = 2, two registers
// give B = 4. Rows with a count of 0 still pass one data byte, because an empty buffer fails even
// when B is 0.
INSTANTIATE_TEST_SUITE_P(
    Frames, BuildQueryTest,
    ::testing::Values(FrameRow{0x01, 3, 0, 10, "", "01 03 00 00 00 0A C5 CD"},
                      FrameRow{0x01, 1, 0x13, 0x25, "", "01 01 00 13 00 25 0C 14"},
                      FrameRow{0x02, 2, 0xC4, 0x16, "", "02 02 00 C4 00 16 B8 0A"},
                      FrameRow{0x11, 4, 8, 1, "", "11 04 00 08 00 01 B2 98"},
                      FrameRow{0x01, 3, -1, 1, "", "01 03 FF FF 00 01 84 2E"},
                      FrameRow{0x01, 3, -32768, 32767, "", "01 03 80 00 7F FF 0C 7A"},
                      // Codes that take no data ignore a data buffer they are handed.
                      FrameRow{0x01, 3, 0, 10, "AA BB", "01 03 00 00 00 0A C5 CD", "DataIgnored"},
                      FrameRow{0x11, 5, 0xAC, 0, "FF 00", "11 05 00 AC FF 00 4E 8B"},
                      FrameRow{0x01, 5, 0, 99, "00 00 77", "01 05 00 00 00 00 CD CA"},
                      FrameRow{0x01, 6, 1, 0, "00 03", "01 06 00 01 00 03 98 0B"},
                      FrameRow{0x01, 7, 0x55, 0x66, "", "01 07 41 E2"},
                      FrameRow{0x01, 11, 0, 0, "", "01 0B 41 E7"},
                      FrameRow{0x01, 12, 0, 0, "", "01 0C 00 25"},
                      FrameRow{0x01, 17, 0, 0, "", "01 11 C0 2C"},
                      FrameRow{0x01, 15, 0x13, 10, "CD 01", "01 0F 00 13 00 0A 02 CD 01 72 CB"},
                      // Only B data bytes are copied; the rest of the data buffer is ignored.
                      FrameRow{0x01, 15, 0x13, 10, "CD 01 FF", "01 0F 00 13 00 0A 02 CD 01 72 CB",
                               "ExtraDataIgnored"},
                      FrameRow{0x01, 15, 0, 0, "00", "01 0F 00 00 00 00 00 0B 3F"},
                      FrameRow{0x01, 15, 0, -1, "00", "01 0F 00 00 FF FF 00 7A FF"},
                      FrameRow{0x01, 16, 1, 2, "00 0A 01 02",
                               "01 10 00 01 00 02 04 00 0A 01 02 92 30"},
                      FrameRow{0x01, 16, 0, 0, "00", "01 10 00 00 00 00 00 09 50"},
                      FrameRow{0x01, 20, 0, 0, "01 02 03", "01 14 03 01 02 03 21 2C"},
                      FrameRow{0x01, 21, 0, 0, "0A 0B 0C", "01 15 03 0A 0B 0C 2B 7A"},
                      FrameRow{0x01, 22, 4, 0, "00 F2 00 25", "01 16 00 04 00 F2 00 25 67 EE"},
                      // The count of a mask write has no effect.
                      FrameRow{0x01, 22, 4, -1234, "00 F2 00 25", "01 16 00 04 00 F2 00 25 67 EE",
                               "CountIgnored"},
                      FrameRow{0x01, 23, 0, 0, "AA BB CC", "01 17 AA BB CC 4E F1"},
                      FrameRow{0x01, 24, 0x04DE, 5, "", "01 18 04 DE 03 47"}),
    [](const auto& info) {
      // Test names must be unique within a suite, so rows with equal code and frame need different
      // variants.
      const std::string variant = info.param.variant;
      return "Code" + std::to_string(info.param.functionCode) + "_" +
             testing::NameOf(info.param.frame) + (variant.empty() ? "" : "_" + variant);
    });

// The longest frames the request methods can make, and the first count past each.
TEST(BuildQueryLimitsTest, LongestBlocksFitAndTheNextCountOverflows) {
  struct Row {
    std::uint8_t functionCode;
    std::int16_t count;
    std::size_t dataBytes;
    // 0 stands for success, otherwise the error number expected from `FailureOf`.
    int failure;
    std::size_t length;  // 0 when it fails
    std::uint8_t byteCount;
  };
  // B has to fit in one byte. 127 registers take 254 bytes, and 7 bytes before the data plus 2 of
  // CRC make 263; 128 registers would need 256. 2040 coils fill exactly 255 bytes, giving 264, and
  // one more coil needs a 256th.
  for (const Row& row : {Row{16, 127, 254, 0, 263, 254}, Row{16, 128, 256, kOverflow, 0, 0},
                         Row{15, 2040, 255, 0, 264, 255}, Row{15, 2041, 256, kOverflow, 0, 0}}) {
    ByteBuffer data(row.dataBytes);
    // Multiples of 7 do not repeat modulo 256 within this length, so a shifted or partly repeated
    // copy cannot compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    ByteBuffer frame = Hex("DE AD");
    std::int16_t length = -7;
    const int failure =
        FailureOf([&] { BuildQuery(1, row.functionCode, 0, row.count, data, frame, length); });
    SCOPED_TRACE("code " + std::to_string(row.functionCode) + " count " +
                 std::to_string(row.count));
    ASSERT_EQ(failure, row.failure);
    if (failure != 0) {
      // An overflowing count is found before the buffer is resized, so both outputs keep what the
      // caller passed. The row must stop here, since the checks below index past these two bytes.
      EXPECT_EQ(HexOf(frame), "DE AD");
      EXPECT_EQ(length, -7);
      continue;
    }
    ASSERT_EQ(frame.size(), row.length);
    EXPECT_EQ(length, static_cast<std::int16_t>(row.length));
    // Slave, code, address and count take bytes 0 to 5, so B is at 6 and the data starts at 7.
    EXPECT_EQ(frame[6], row.byteCount);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + row.byteCount, frame.begin() + 7));
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    // Recomputed with the codec's own function, so this proves where the CRC sits and its byte
    // order; the literal frames in the table above pin its value.
    CalcCRC16(frame, static_cast<std::int16_t>(frame.size() - 2), high, low);
    EXPECT_EQ(frame[frame.size() - 2], low);
    EXPECT_EQ(frame[frame.size() - 1], high);
  }
}

// Codes outside the layouts leave the frame as the caller passed it.
TEST(BuildQueryUnknownCodeTest, LeavesTheFrameAndReportsItsSize) {
  for (std::uint8_t code : {0, 8, 9, 10, 13, 14, 18, 19, 25, 43, 255}) {
    ByteBuffer frame = Hex("01 03 00 00 00 0A C5 CD");
    std::int16_t length = -7;
    // The length is still written: it reports the 8 bytes already in the buffer, not anything
    // built from these arguments.
    BuildQuery(1, code, 0, 10, Hex("FF 00"), frame, length);
    EXPECT_EQ(HexOf(frame), "01 03 00 00 00 0A C5 CD") << int{code};
    EXPECT_EQ(length, 8) << int{code};
  }
}

// Each failure and what it leaves in the frame buffer: the buffer as passed, or re-sized to the
// layout's length (its content then is no frame and is not looked at).
struct FailureRow {
  const char* name;
  std::uint8_t functionCode;
  std::int16_t count;
  ByteBuffer data;
  int failure;
  std::size_t resizedTo;  // 0: the frame buffer is unchanged
};

class BuildQueryFailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(BuildQueryFailureTest, FailsAndTouchesTheFrameOnlyAsTheTableSays) {
  const FailureRow& row = GetParam();
  // Three bytes matches none of the resized lengths in the table, so an untouched buffer cannot
  // pass for a resized one.
  const ByteBuffer before = Hex("DE AD BE");
  ByteBuffer frame = before;
  std::int16_t length = -7;
  EXPECT_EQ(
      FailureOf([&] { BuildQuery(1, row.functionCode, 0, row.count, row.data, frame, length); }),
      row.failure);
  // Holds for every row, even those that resize the frame: the length is written only on success.
  EXPECT_EQ(length, -7);
  if (row.resizedTo == 0) {
    EXPECT_EQ(HexOf(frame), HexOf(before));
  } else {
    EXPECT_EQ(frame.size(), row.resizedTo);
  }
}

ByteBuffer Bytes(std::size_t n) {
  // Parentheses are needed: braces would make a buffer of two elements instead of n copies.
  return ByteBuffer(n, 0x5A);
}

// The last number shows how far the build got. For 15 and 16 a bad count fails before resizing,
// even with too little data: 20000 registers double to 40000, past 32767. Codes 20 and 21 resize
// first, to 5 + 256 = 261. Code 23 adds 4 bytes to its data, so 32764 gives 32768, one more than
// the 16-bit length can hold. Short data is found while copying, after the resize, but 20, 21 and
// 23 reject empty data before it.
INSTANTIATE_TEST_SUITE_P(
    Failures, BuildQueryFailureTest,
    ::testing::Values(
        FailureRow{"Code15CountBelowMinus4", 15, -5, Bytes(1), kOverflow, 0},
        FailureRow{"Code15CountAbove2040", 15, 2041, Bytes(256), kOverflow, 0},
        FailureRow{"Code16CountNegative", 16, -1, Bytes(2), kOverflow, 0},
        FailureRow{"Code16Count128", 16, 128, Bytes(256), kOverflow, 0},
        FailureRow{"Code16CountDoublingPast16Bits", 16, 20000, Bytes(1), kOverflow, 0},
        FailureRow{"Code20With256DataBytes", 20, 0, Bytes(256), kOverflow, 261},
        FailureRow{"Code21With256DataBytes", 21, 0, Bytes(256), kOverflow, 261},
        FailureRow{"Code23With32764DataBytes", 23, 0, Bytes(32764), kOverflow, 32768},
        FailureRow{"Code23With32767DataBytes", 23, 0, Bytes(32767), kOverflow, 32771},
        FailureRow{"Code5WithOneDataByte", 5, 0, Bytes(1), kSubscriptOutOfRange, 8},
        FailureRow{"Code6WithNoData", 6, 0, Bytes(0), kSubscriptOutOfRange, 8},
        FailureRow{"Code15WithNoData", 15, 10, Bytes(0), kSubscriptOutOfRange, 11},
        FailureRow{"Code15CountZeroWithNoData", 15, 0, Bytes(0), kSubscriptOutOfRange, 9},
        FailureRow{"Code16WithNoData", 16, 2, Bytes(0), kSubscriptOutOfRange, 13},
        FailureRow{"Code16CountZeroWithNoData", 16, 0, Bytes(0), kSubscriptOutOfRange, 9},
        FailureRow{"Code22WithNoData", 22, 0, Bytes(0), kSubscriptOutOfRange, 10},
        FailureRow{"Code20WithNoData", 20, 0, Bytes(0), kSubscriptOutOfRange, 0},
        FailureRow{"Code21WithNoData", 21, 0, Bytes(0), kSubscriptOutOfRange, 0},
        FailureRow{"Code23WithNoData", 23, 0, Bytes(0), kSubscriptOutOfRange, 0},
        // Shorter than the layout needs: never read past the data's end.
        FailureRow{"Code15DataShorterThanB", 15, 10, Bytes(1), kSubscriptOutOfRange, 11},
        FailureRow{"Code16DataShorterThanB", 16, 2, Bytes(3), kSubscriptOutOfRange, 13},
        FailureRow{"Code22DataShorterThan4", 22, 0, Bytes(3), kSubscriptOutOfRange, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildQueryUnknownCodeTest, EmptyFrameHasNoLengthToReport) {
  ByteBuffer frame;
  std::int16_t length = -7;
  // Code 8 has no layout, so only the existing buffer's size could be reported; an empty one
  // raises a subscript error instead of giving 0.
  EXPECT_EQ(FailureOf([&] { BuildQuery(1, 8, 0, 0, ByteBuffer{}, frame, length); }),
            kSubscriptOutOfRange);
  EXPECT_TRUE(frame.empty());
  EXPECT_EQ(length, -7);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
