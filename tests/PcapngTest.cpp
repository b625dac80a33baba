// The pcapng blocks byte for byte where a reader depends on them (the layout of an enhanced packet
// with its direction and padding), and every block the writer makes read back whole.
#include "capture/Pcapng.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/Hex.h"
#include "support/PcapngReader.h"

namespace tolvane::capture {
namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::testing::Hex;
using tolvane::testing::ReadPcapng;

TEST(Pcapng, AnEnhancedPacketCarriesItsTimeLengthPaddingAndDirection) {
  ByteBuffer out;
  AppendPacket(out, 0, 0x0000000100000002ULL, Direction::kOutbound, Hex("01 83 02 C0 F1"));
  EXPECT_EQ(out, Hex("06 00 00 00  34 00 00 00"  // type 6, 52 bytes
                     "00 00 00 00"               // interface 0
                     "01 00 00 00  02 00 00 00"  // time, high word first
                     "05 00 00 00  05 00 00 00"  // captured, original length
                     "01 83 02 C0  F1 00 00 00"  // the frame, padded to 32 bits
                     "02 00 04 00  02 00 00 00"  // epb_flags: outbound
                     "00 00 00 00"               // end of options
                     "34 00 00 00"));
  EXPECT_EQ(out.size(), PacketBlockSize(5, Direction::kOutbound));

  ByteBuffer plain;
  AppendPacket(plain, 0, 7, Direction::kUnknown, Hex("01 02 03 04"));
  EXPECT_EQ(plain.size(), PacketBlockSize(4, Direction::kUnknown));
  EXPECT_EQ(plain.size(), 36u) << "no options without a direction";
}

TEST(Pcapng, EveryBlockReadsBackWhole) {
  ByteBuffer out;
  AppendSectionHeader(out, "tolvane test");
  AppendInterface(out, kLinkTypeUser0, "/dev/ttyUSB0");
  AppendInterface(out, kLinkTypeUser0, "");
  AppendPacket(out, 0, 1'700'000'000'000'000ULL, Direction::kInbound, Hex("11 03 02 00 2A"));
  AppendStatistics(out, 0, 1'700'000'000'000'001ULL, 3);
  const auto file = ReadPcapng(out);
  EXPECT_THAT(file.blockTypes, ::testing::ElementsAre(0x0A0D0D0Au, 1u, 1u, 6u, 5u));
  EXPECT_EQ(file.wholeBytes, out.size());
  EXPECT_EQ(file.application, "tolvane test");
  EXPECT_EQ(file.interfaceName, "/dev/ttyUSB0");
  EXPECT_EQ(file.linkType, 147);
  ASSERT_EQ(file.packets.size(), 1u);
  EXPECT_EQ(file.packets[0].time, 1'700'000'000'000'000ULL);
  EXPECT_EQ(file.resolution, 9);
  EXPECT_EQ(file.packets[0].flags, 1u);
  EXPECT_EQ(file.packets[0].bytes, Hex("11 03 02 00 2A"));
  EXPECT_EQ(file.dropped, 3u);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::capture
