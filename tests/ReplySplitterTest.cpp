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

struct SplitRow {
  const char* frame;
  bool crcValid;
  std::uint8_t slave;
  std::uint8_t functionCode;
  const char* payload;
};

class SplitReplyTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitReplyTest, SplitsAndChecksTheCrc) {
  const SplitRow& row = GetParam();
  bool crcValid = !row.crcValid;
  std::uint8_t slave = 0x77;
  std::uint8_t functionCode = 0x77;
  ByteBuffer payload = Hex("EE EE EE EE EE EE EE EE EE");  // replaced, not overwritten in place
  std::int16_t payloadLength = -7;
  SplitReply(Hex(row.frame), crcValid, slave, functionCode, payload, payloadLength);
  EXPECT_EQ(crcValid, row.crcValid);
  EXPECT_EQ(slave, row.slave);
  EXPECT_EQ(functionCode, row.functionCode);
  EXPECT_EQ(HexOf(payload), HexOf(Hex(row.payload)));
  EXPECT_EQ(payloadLength, static_cast<std::int16_t>(payload.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SplitReplyTest,
    ::testing::Values(SplitRow{"01 03 02 00 2A 39 9B", true, 1, 3, "02 00 2A"},
                      // the CRC bytes swapped: delivered anyway, flagged
                      SplitRow{"01 03 02 00 2A 9B 39", false, 1, 3, "02 00 2A"},
                      SplitRow{"01 83 02 C0 F1", true, 1, 0x83, "02"},
                      SplitRow{"01 83 02 C0 F0", false, 1, 0x83, "02"},
                      // noise in front is taken as part of the frame
                      SplitRow{"FF 01 03 02 00 2A 39 9B", false, 0xFF, 1, "03 02 00 2A"},
                      SplitRow{"FF 01 03 02 00 2A 09 8F", true, 0xFF, 1, "03 02 00 2A"}),
    [](const auto& info) { return testing::NameOf(info.param.frame); });

// Address, function code, one payload byte and the CRC at least; shorter frames fail before
// anything is written.
TEST(SplitReplyShortTest, FramesUnderFiveBytesFailAndWriteNothing) {
  for (const char* frame : {"", "01", "01 03", "01 03 02", "01 83 C0 F1"}) {
    bool crcValid = false;
    std::uint8_t slave = 0x77;
    std::uint8_t functionCode = 0x66;
    ByteBuffer payload = Hex("AB");
    std::int16_t payloadLength = -7;
    EXPECT_EQ(FailureOf([&] {
                SplitReply(Hex(frame), crcValid, slave, functionCode, payload, payloadLength);
              }),
              kSubscriptOutOfRange)
        << '"' << frame << '"';
    EXPECT_EQ(slave, 0x77);
    EXPECT_EQ(functionCode, 0x66);
    EXPECT_EQ(HexOf(payload), "AB");
    EXPECT_EQ(payloadLength, -7);
  }
}

// A caller may split a frame into the buffer it came in.
TEST(SplitReplyShortTest, PayloadMayBeTheFrameItself) {
  ByteBuffer buffer = Hex("01 03 02 00 2A 39 9B");
  bool crcValid = false;
  std::uint8_t slave = 0;
  std::uint8_t functionCode = 0;
  std::int16_t payloadLength = 0;
  SplitReply(buffer, crcValid, slave, functionCode, buffer, payloadLength);
  EXPECT_TRUE(crcValid);
  EXPECT_EQ(HexOf(buffer), "02 00 2A");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
