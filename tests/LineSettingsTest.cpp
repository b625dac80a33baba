/*
 * Follows a serial settings text from "rate,parity,data bits,stop bits" through ParseLineSettings
 * to a LineSettings value, and through RawLine to the terminal flags that put the line into raw
 * mode. Refused text must come back as a RuntimeFailure that names it. FrameGap is checked for the
 * silence it derives from the rate. MarkReader is the receiving side of the same setup: RawLine
 * turns PARMRK on, so errors arrive as marks among the data, and the reader has to take them out
 * again.
 */
#include "tolvane/platform/port/LineSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "platform/posix/serial/MarkReader.h"
#include "platform/posix/serial/RawLine.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using port::FrameGap;
using port::LineSettings;
using port::Parity;
using port::ParseLineSettings;

// The rates of the control's baud-rate enumeration, the non-standard ones included.
constexpr std::uint32_t kEnumRates[] = {110,   300,   600,   1200,  2400,   9600,  14400,
                                        19200, 28800, 38400, 57600, 128000, 256000};

TEST(LineSettingsTest, EveryEnumRateAndFormatParsesAndBecomesARawLine) {
  const std::pair<const char*, Parity> parities[] = {
      {"N", Parity::None}, {"O", Parity::Odd}, {"E", Parity::Even}};
  for (const auto rate : kEnumRates) {
    for (const auto& [letter, parity] : parities) {
      for (const int data : {7, 8}) {
        for (const int stop : {1, 2}) {
          const std::string text = std::to_string(rate) + "," + letter + "," +
                                   std::to_string(data) + "," + std::to_string(stop);
          SCOPED_TRACE(text);
          const LineSettings line = ParseLineSettings(text);
          EXPECT_EQ(line, (LineSettings{rate, parity, data, stop}));

          // Start from a cooked line with flow control to see that all of it goes.
          TermiosImage cooked;
          cooked.iflag = ICRNL | IXON | IXOFF | IGNPAR | ISTRIP;
          cooked.oflag = OPOST | ONLCR;
          cooked.lflag = ECHO | ICANON | ISIG | IEXTEN;
          // The size, stop and parity bits start out set against most of the formats tried, so a
          // RawLine that only added bits would fail: "N" must clear PARENB and PARODD, and one
          // stop bit must clear CSTOPB.
          cooked.cflag = CRTSCTS | HUPCL | B38400 | CS5 | CSTOPB | PARENB | PARODD;
          const TermiosImage t = RawLine(line, cooked);
          EXPECT_EQ(t.ispeed, rate);
          EXPECT_EQ(t.ospeed, rate);
          // The B38400 code from the cooked image must be gone, because the rate travels as a
          // plain number in ispeed and ospeed. That is what lets 14400 or 256000 through, which
          // have no B constant on Linux.
          EXPECT_EQ(t.cflag & CBAUD, 0u);
          EXPECT_EQ(t.cflag & CSIZE, data == 7 ? CS7 : CS8);
          EXPECT_EQ((t.cflag & CSTOPB) != 0, stop == 2);
          EXPECT_EQ((t.cflag & PARENB) != 0, parity != Parity::None);
          EXPECT_EQ((t.cflag & PARODD) != 0, parity == Parity::Odd);
          EXPECT_EQ((t.iflag & INPCK) != 0, parity != Parity::None);
          EXPECT_EQ(t.cflag & (CREAD | CLOCAL), static_cast<std::uint32_t>(CREAD | CLOCAL));
          EXPECT_EQ(t.cflag & (CRTSCTS | HUPCL), 0u);
          EXPECT_EQ(t.iflag & (IXON | IXOFF | ICRNL | IGNPAR | ISTRIP | IGNBRK | BRKINT), 0u);
          // With PARMRK on and IGNPAR, ISTRIP, IGNBRK and BRKINT off, the driver delivers a bad
          // character n as FF 00 n, a break as FF 00 00 and a genuine FF as FF FF. MarkReader
          // depends on exactly this combination.
          EXPECT_NE(t.iflag & PARMRK, 0u);
          EXPECT_EQ(t.oflag & OPOST, 0u);
          EXPECT_EQ(t.lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
          // A blocking read returns as soon as one byte is there, with no timer between bytes.
          EXPECT_EQ(t.cc[VMIN], 1);
          EXPECT_EQ(t.cc[VTIME], 0);
        }
      }
    }
  }
}

// The parser takes more than the control's enumerations offer: rates from 50 to 4000000 and 5 to 8
// data bits, both ends included.
TEST(LineSettingsTest, LowerCaseLettersAndOtherDataSizesAreAccepted) {
  EXPECT_EQ(ParseLineSettings("19200,e,8,1"), (LineSettings{19200, Parity::Even, 8, 1}));
  EXPECT_EQ(ParseLineSettings("50,n,5,2"), (LineSettings{50, Parity::None, 5, 2}));
  EXPECT_EQ(ParseLineSettings("4000000,o,6,1"), (LineSettings{4000000, Parity::Odd, 6, 1}));
  EXPECT_EQ(RawLine(ParseLineSettings("1200,N,5,1"), {}).cflag & CSIZE, CS5);
}

TEST(LineSettingsTest, InvalidTextIsRefusedNamingTextAndReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"9600,,7,1", "parity is empty"},  // what the control writes for an unknown parity
      {",E,8,1", "rate is empty"},
      {"9600,E,,1", "data bits is empty"},
      {"9600,E,8,", "stop bits is empty"},
      {"", "expected rate,parity,data bits,stop bits"},
      {"9600,E,8", "expected rate,parity,data bits,stop bits"},
      {"9600,E,8,1,1", "expected rate,parity,data bits,stop bits"},
      {"9600,M,8,1", "parity must be N, O or E"},
      {"9600,EE,8,1", "parity must be N, O or E"},
      {"49,N,8,1", "rate must be"},
      {"4000001,N,8,1", "rate must be"},
      {"96OO,N,8,1", "rate must be"},
      {"-9600,N,8,1", "rate must be"},
      {" 9600,N,8,1", "rate must be"},
      {"99999999999,N,8,1", "rate must be"},
      {"9600,N,9,1", "data bits must be"},
      {"9600,N,4,1", "data bits must be"},
      {"9600,N,8,1.5", "stop bits must be 1 or 2"},
      {"9600,N,8,3", "stop bits must be 1 or 2"},
  };
  // An empty part has its own reason, but a wrong number of parts is reported as such, which is
  // why "" gets the expected form rather than "rate is empty". ADD_FAILURE does not end the loop,
  // so the remaining cases still run.
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseLineSettings(text);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeFailure& failure) {
      EXPECT_EQ(failure.Number(), 380);
      EXPECT_THAT(failure.Description(), ::testing::HasSubstr("Invalid property value"));
      EXPECT_THAT(failure.Description(), ::testing::HasSubstr("\"" + std::string(text) + "\""));
      EXPECT_THAT(failure.Description(), ::testing::HasSubstr(reason));
    }
  }
}

TEST(LineSettingsTest, FrameGapIsThreeAndAHalfElevenBitCharacters) {
  using std::chrono::microseconds;
  EXPECT_EQ(FrameGap(9600), microseconds(4011));  // 38.5 bits at 9600 baud, rounded up
  EXPECT_EQ(FrameGap(19200), microseconds(2006));
  EXPECT_EQ(FrameGap(110), microseconds(350000));
  // Above 19200 the gap is a fixed 1750 microseconds and no longer follows the rate. The 38.5 bits
  // would give 2006 at 19201 and 151 at 256000.
  EXPECT_EQ(FrameGap(19201), microseconds(1750));
  EXPECT_EQ(FrameGap(256000), microseconds(1750));
}

struct MarkCase {
  const char* name;
  ByteBuffer wire;
  ByteBuffer bytes;
  std::vector<MarkReader::Fault> faults;
};

// After an FF the next byte decides: another FF makes one data byte, 00 announces a fault,
// anything else leaves both bytes as data. After FF 00 a third byte of 00 is a break and yields no
// data, while any other value is a bad character that is kept.
TEST(LineSettingsTest, MarkReaderRemovesInBandMarks) {
  using F = MarkReader::Fault;
  const MarkCase cases[] = {
      {"plain data", {0x01, 0x03, 0x00}, {0x01, 0x03, 0x00}, {}},
      {"doubled FF is one data byte", {0x01, 0xFF, 0xFF, 0x02}, {0x01, 0xFF, 0x02}, {}},
      {"two FF data bytes", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, {}},
      {"break", {0x01, 0xFF, 0x00, 0x00, 0x02}, {0x01, 0x02}, {F::Break}},
      {"bad character kept", {0xFF, 0x00, 0x41}, {0x41}, {F::BadCharacter}},
      {"bad FF character", {0xFF, 0x00, 0xFF}, {0xFF}, {F::BadCharacter}},
      {"stray FF kept with its follower", {0xFF, 0x12}, {0xFF, 0x12}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkReader whole;
    const auto result = whole.Feed(c.wire.data(), c.wire.size());
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_EQ(result.faults, c.faults);

    // Byte by byte, as reads that split a mark would deliver it.
    MarkReader pieces;
    ByteBuffer bytes;
    std::vector<F> faults;
    for (const auto byte : c.wire) {
      const auto part = pieces.Feed(&byte, 1);
      bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.end());
      faults.insert(faults.end(), part.faults.begin(), part.faults.end());
    }
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(faults, c.faults);
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
