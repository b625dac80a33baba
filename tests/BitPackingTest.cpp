/*
 * Checks BitIsSet, UnpackBits and PackBits on fixed rows, on one long round trip and on input they
 * refuse. Coils and TextOf turn coil states into text and back, so the rows read in coil order,
 * first coil on the left. In a byte the first coil is the lowest bit, so "1011 0011" is CD, not
 * B3. The refusal tests also check that the output still holds what it held before the call.
 */
#include "tolvane/codec/modModbus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Failure.h"
#include "support/Hex.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::FailureOf;
using testing::Hex;
using testing::HexOf;

// Coil states written as "1011 0011", spaces for reading only.
CoilArray Coils(std::string_view text) {
  CoilArray coils;
  for (char c : text) {
    // Anything but a space makes an entry, and only '1' makes it on.
    if (c != ' ') coils.push_back(c == '1');
  }
  return coils;
}

std::string TextOf(const CoilArray& coils) {
  std::string text;
  for (bool on : coils) text += on ? '1' : '0';
  return text;
}

TEST(BitIsSetTest, TestsOneBitCountedFromTheLeastSignificant) {
  struct Row {
    std::uint8_t value;
    std::uint8_t bit;
    bool set;
  };
  // CD is 1100 1101, so bit 2 is on and bit 1 is off. Bits 8 and 255 lie outside the byte and must
  // read as off, even when the byte is FF.
  for (const Row& row :
       {Row{0x01, 0, true}, Row{0x80, 7, true}, Row{0x7F, 7, false}, Row{0xFE, 0, false},
        Row{0xCD, 2, true}, Row{0xCD, 1, false}, Row{0xFF, 8, false}, Row{0xFF, 255, false}}) {
    EXPECT_EQ(BitIsSet(row.value, row.bit), row.set)
        << HexOf({row.value}) << " bit " << int{row.bit};
  }
}

struct UnpackRow {
  const char* bytes;
  // The start counts bytes, the count below it counts coils.
  std::int16_t startIndex;
  std::int16_t count;
  const char* coils;
};

class UnpackBitsTest : public ::testing::TestWithParam<UnpackRow> {};

TEST_P(UnpackBitsTest, GivesCountEntriesFromTheStartByte) {
  const UnpackRow& row = GetParam();
  CoilArray bits = Coils("111");  // replaced, not extended
  UnpackBits(Hex(row.bytes), row.startIndex, row.count, bits);
  EXPECT_EQ(TextOf(bits), TextOf(Coils(row.coils)));
}

// Start 1 skips the leading 03. CD is 1100 1101 and gives 10110011 from its lowest bit up, 6B
// gives 11010110 and 05 gives 10100000. Start 4 lies just past the last byte and still gives its
// nine entries, all off.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnpackBitsTest,
    ::testing::Values(UnpackRow{"03 CD 6B 05", 1, 19, "10110011 11010110 101"},
                      UnpackRow{"03 CD 6B 05", 1, 24, "10110011 11010110 10100000"},
                      // The bytes run out: the rest stays off.
                      UnpackRow{"03 CD 6B 05", 1, 30, "10110011 11010110 10100000 000000"},
                      UnpackRow{"03 CD 6B 05", 0, 3, "110"},
                      UnpackRow{"03 CD 6B 05", 4, 9, "00000000 0"}, UnpackRow{"", 0, 2, "00"}),
    [](const ::testing::TestParamInfo<UnpackRow>& info) {
      // Several rows share the same bytes, so start and count are needed to keep the test names
      // unique.
      return testing::NameOf(info.param.bytes) + "_From" + std::to_string(info.param.startIndex) +
             "_Count" + std::to_string(info.param.count);
    });

TEST(UnpackBitsTest, RefusesNoEntriesAndAStartBeforeTheBuffer) {
  struct Row {
    std::int16_t startIndex;
    std::int16_t count;
  };
  for (const Row& row : {Row{1, 0}, Row{1, -1}, Row{1, -32768}, Row{-1, 8}}) {
    CoilArray bits = Coils("101");
    EXPECT_EQ(FailureOf([&] { UnpackBits(Hex("03 CD"), row.startIndex, row.count, bits); }),
              kSubscriptOutOfRange)
        << "start " << row.startIndex << " count " << row.count;
    EXPECT_EQ(TextOf(bits), "101");
  }
}

struct PackRow {
  const char* coils;
  std::int16_t count;
  const char* bytes;
};

class PackBitsTest : public ::testing::TestWithParam<PackRow> {};

TEST_P(PackBitsTest, PacksEightToAByteWithTheTailCleared) {
  const PackRow& row = GetParam();
  const CoilArray coils = Coils(row.coils);
  // Filled and longer than any expected result, so stale bits or leftover bytes would show.
  ByteBuffer bytes = Hex("EE EE EE EE");
  PackBits(HostArray<bool>(std::vector<bool>(coils.begin(), coils.end())), row.count, bytes);
  EXPECT_EQ(HexOf(bytes), row.bytes);
}

// Ten coils fill one byte and two bits of the next: 10110011 is CD and 10 is 01. With a count of 3
// out of ten coils that are on, just the three lowest bits are set, 07.
INSTANTIATE_TEST_SUITE_P(Requests, PackBitsTest,
                         ::testing::Values(PackRow{"10110011 10", 10, "CD 01"},
                                           PackRow{"11111111", 8, "FF"},
                                           PackRow{"00000000 1", 9, "00 01"}, PackRow{"1", 1, "01"},
                                           // entries past the count are ignored
                                           PackRow{"11111111 11", 3, "07"}),
                         [](const ::testing::TestParamInfo<PackRow>& info) {
                           return testing::NameOf(info.param.bytes) + "_Count" +
                                  std::to_string(info.param.count);
                         });

// 2040 coils, every third one on: the bytes repeat 49 92 24, so a bit landing one place off shows.
TEST(PackBitsTest, PacksTheLongestRunAndUnpacksItBack) {
  std::vector<bool> coils(2040);
  // Coils 0, 3 and 6 make 49, coils 9, 12 and 15 make 92, coils 18 and 21 make 24, and coil 24
  // starts the pattern again. The 255 bytes are 85 whole groups, so i + 2 stays inside the buffer.
  for (std::size_t k = 0; k < coils.size(); k += 3) coils[k] = true;
  ByteBuffer bytes;
  PackBits(HostArray<bool>(coils), 2040, bytes);
  ASSERT_EQ(bytes.size(), 255u);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    ASSERT_EQ(HexOf({bytes[i], bytes[i + 1], bytes[i + 2]}), "49 92 24") << "byte " << i;
  }
  CoilArray back;
  UnpackBits(bytes, 0, 2040, back);
  EXPECT_EQ(back, coils);
}

TEST(PackBitsTest, RefusesCountsItCannotSizeAndArraysWithoutEntryK) {
  struct Row {
    const char* name;
    HostArray<bool> coils;
    std::int16_t count;
    int failure;
  };
  // Counts 0 and -4 fail as a subscript but -5 and 2041 as an overflow, the same edges where
  // ByteCountOf starts to overflow. The last three rows have a count that can be sized but lack an
  // entry: index 3, index 0 of an array that starts at 1, and index 0 of an empty one.
  const std::vector<Row> rows{
      {"count 0", HostArray<bool>{true}, 0, kSubscriptOutOfRange},
      {"count -4", HostArray<bool>{true}, -4, kSubscriptOutOfRange},
      {"count -5", HostArray<bool>{true}, -5, kOverflow},
      {"count 2041", HostArray<bool>(std::vector<bool>(2041)), 2041, kOverflow},
      {"shorter than count", HostArray<bool>{true, false, true}, 4, kSubscriptOutOfRange},
      {"starts at 1", HostArray<bool>({true, false, true}, 1), 3, kSubscriptOutOfRange},
      {"empty", HostArray<bool>{}, 1, kSubscriptOutOfRange},
  };
  for (const Row& row : rows) {
    ByteBuffer bytes = Hex("AB CD");
    EXPECT_EQ(FailureOf([&] { PackBits(row.coils, row.count, bytes); }), row.failure) << row.name;
    // Holds even for the short array, whose first three entries could be read before the fourth
    // was missed.
    EXPECT_EQ(HexOf(bytes), "AB CD") << row.name;
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
