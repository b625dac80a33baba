/*
 * Checks CalcCRC16 and AppendCRC16 against tables of hex strings. One table of covered bytes and
 * expected CRC runs through both functions, so the high and low outputs of the first and the bytes
 * stored by the second must agree. A second table and two plain tests cover the edges: n of zero
 * or below, buffers that are too short, and the failure number each bad call raises.
 */
#include "tolvane/codec/modModbus.h"

#include <gtest/gtest.h>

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

// Covered bytes and the two CRC bytes as they go on the wire, low first.
struct CrcRow {
  // Hex text of the bytes the CRC is computed over; its byte count becomes n. It may be empty,
  // which expects FF FF.
  const char* covered;
  const char* crcOnWire;
};

class Crc16Test : public ::testing::TestWithParam<CrcRow> {};

TEST_P(Crc16Test, CalcHandsBackHighThenLow) {
  const ByteBuffer covered = Hex(GetParam().covered);
  const ByteBuffer wire = Hex(GetParam().crcOnWire);
  ByteBuffer buffer = covered;
  buffer.push_back(0xEE);  // an element past n is never looked at
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  CalcCRC16(buffer, static_cast<std::int16_t>(covered.size()), high, low);
  // The wire order is low first, so for "C5 CD" low must be C5 and high CD, although the call
  // takes high before low.
  EXPECT_EQ(low, wire[0]);
  EXPECT_EQ(high, wire[1]);
}

TEST_P(Crc16Test, AppendStoresLowThenHighBehindTheCoveredBytes) {
  const ByteBuffer covered = Hex(GetParam().covered);
  ByteBuffer buffer = covered;
  // AppendCRC16 writes into existing elements and does not grow the buffer, so the two places must
  // be there first. The 3C filler shows up in the comparison if either is left unwritten.
  buffer.resize(covered.size() + 2, 0x3C);
  AppendCRC16(buffer, static_cast<std::int16_t>(covered.size()));
  ByteBuffer expected = covered;
  for (std::uint8_t b : Hex(GetParam().crcOnWire)) expected.push_back(b);
  EXPECT_EQ(HexOf(buffer), HexOf(expected));
}

INSTANTIATE_TEST_SUITE_P(Frames, Crc16Test,
                         ::testing::Values(CrcRow{"01 03 00 00 00 0A", "C5 CD"},
                                           CrcRow{"11 05 00 AC FF 00", "4E 8B"},
                                           CrcRow{"01 07", "41 E2"},
                                           // the check value of CRC-16/MODBUS, 0x4B37
                                           CrcRow{"31 32 33 34 35 36 37 38 39", "37 4B"},
                                           CrcRow{"", "FF FF"}),
                         [](const auto& info) {
                           const std::string name = testing::NameOf(info.param.covered);
                           return name.empty() ? std::string("Nothing") : name;
                         });

// n of 0 or below covers nothing: FFFF, and not even an empty buffer is read.
TEST(Crc16EmptyTest, NothingCoveredGivesFFFF) {
  // -32767 is the lowest n that still gives FFFF; -32768 fails with kOverflow in the tests below.
  for (std::int16_t n : {0, -1, -32767}) {
    // Starting from 0 means an FF can only have come from the call.
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    CalcCRC16(ByteBuffer{}, n, high, low);
    EXPECT_EQ(high, 0xFF) << n;
    EXPECT_EQ(low, 0xFF) << n;
  }
}

// What a failing call leaves behind: elements stored before the failing access stay stored.
struct AppendFailureRow {
  const char* name;
  const char* before;
  std::int16_t n;
  // The expected failure number, or 0 when the call must succeed.
  int failure;
  const char* after;
};

class AppendCrc16FailureTest : public ::testing::TestWithParam<AppendFailureRow> {};

TEST_P(AppendCrc16FailureTest, FailsWithTheBufferAsTheTableSays) {
  const AppendFailureRow& row = GetParam();
  ByteBuffer buffer = Hex(row.before);
  // The lambda captures the buffer by reference, so partial writes survive the failure and the
  // next check sees them.
  EXPECT_EQ(FailureOf([&] { AppendCRC16(buffer, row.n); }), row.failure);
  EXPECT_EQ(HexOf(buffer), HexOf(Hex(row.after)));
}

// In OneByteShort, n is 6 and the buffer has 7 elements: C5 lands at index 6, then CD has no index
// 7.
INSTANTIATE_TEST_SUITE_P(
    Failures, AppendCrc16FailureTest,
    ::testing::Values(AppendFailureRow{"OneByteShort", "01 03 00 00 00 0A 00", 6,
                                       kSubscriptOutOfRange, "01 03 00 00 00 0A C5"},
                      AppendFailureRow{"NoRoomForEither", "01 03 00 00 00 0A", 6,
                                       kSubscriptOutOfRange, "01 03 00 00 00 0A"},
                      AppendFailureRow{"CoveredBeyondTheEnd", "01 03 00", 6, kSubscriptOutOfRange,
                                       "01 03 00"},
                      AppendFailureRow{"EmptyBuffer", "", 0, kSubscriptOutOfRange, ""},
                      AppendFailureRow{"NegativeN", "00 00", -1, kSubscriptOutOfRange, "00 00"},
                      AppendFailureRow{"LowestN", "00 00", -32768, kOverflow, "00 00"},
                      AppendFailureRow{"ZeroNStoresFFFF", "12 34", 0, 0, "FF FF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalcCrc16FailureTest, FailsForElementsItLacksAndForTheLowestN) {
  struct Row {
    const char* buffer;
    std::int16_t n;
    int failure;
  };
  // With three elements and n = 4, the fourth access fails.
  for (const Row& row : {Row{"01 03 00", 4, kSubscriptOutOfRange}, Row{"", 1, kSubscriptOutOfRange},
                         Row{"01 03", -32768, kOverflow}}) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    EXPECT_EQ(FailureOf([&] { CalcCRC16(Hex(row.buffer), row.n, high, low); }), row.failure)
        << row.buffer << " n=" << row.n;
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
