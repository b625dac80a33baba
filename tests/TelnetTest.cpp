// The Telnet layer: escaping of 0xFF both ways, the reader against a table of byte sequences (each
// fed whole, split at every byte, and one byte at a time, which must all read the same), and
// option negotiation as both ends of a COM-PORT-OPTION link use it. Sequences follow RFC 854
// (commands), RFC 855 (subnegotiation) and RFC 1143 (answering without loops).
#include "platform/port/rfc2217/Telnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port/rfc2217/Options.h"
#include "support/Hex.h"

namespace tolvane::port::telnet {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::Hex;
using testing::HexOf;

// What one run over a byte sequence yields. Each Feed adds to the same two members, so runs cut in
// different places can be compared as wholes.
struct Read {
  ByteBuffer data;
  std::vector<Command> commands;
};

// Feeds `bytes` to a single Reader, which must carry a half-read sequence from one piece to the
// next. The cuts are offsets from the start, ascending and within `bytes`, since `cut - from` is
// unsigned. A cut of 2 in four bytes feeds bytes 0-1, then 2-3; with no cuts everything goes in
// the last Feed.
Read FeedInPieces(const ByteBuffer& bytes, const std::vector<std::size_t>& cuts) {
  Reader reader;
  Read read;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.Feed(std::span(bytes).subspan(from, cut - from), read.data, read.commands);
    from = cut;
  }
  reader.Feed(std::span(bytes).subspan(from), read.data, read.commands);
  return read;
}

TEST(TelnetTest, EscapingDoublesEveryFFAndNothingElse) {
  const struct {
    const char* data;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"01 03 00 0A", "01 03 00 0A"},
      {"FF", "FF FF"},
      {"01 03 04 FF FF FF FF 3B A0", "01 03 04 FF FF FF FF FF FF FF FF 3B A0"},
      {"FE FF F0", "FE FF FF F0"},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    AppendEscaped(Hex(c.data), out);
    EXPECT_EQ(HexOf(out), HexOf(Hex(c.escaped))) << c.data;
    // And the reader undoes it.
    EXPECT_EQ(FeedInPieces(out, {}).data, Hex(c.data));
  }
  // The payload's final FF is doubled but the closing FF F0 is not, so three FFs stand in a row:
  // two for the value, one to start the end mark.
  ByteBuffer sub;
  AppendSubnegotiation(kComPort, Hex("01 00 00 00 FF"), sub);  // 255 baud
  EXPECT_EQ(HexOf(sub), "FF FA 2C 01 00 00 00 FF FF FF F0");
}

// The last number in an expected command is how many data bytes came before it. In the
// negotiations case WILL follows 01 and has 1, while the other three follow 02 as well and have 2,
// wherever the stream is cut.
TEST(TelnetTest, TheReaderReadsTheSameWhereverTheStreamIsSplit) {
  const struct {
    const char* name;
    const char* bytes;
    const char* data;
    std::vector<Command> commands;
  } cases[] = {
      {"data only", "01 03 00 0A", "01 03 00 0A", {}},
      {"an escaped FF among data", "01 FF FF 02", "01 FF 02", {}},
      {"negotiations between data",
       "01 FF FB 00 02 FF FD 2C FF FC 01 FF FE 03",
       "01 02",
       {{kWill, kBinary, {}, 1},
        {kDo, kComPort, {}, 2},
        {kWont, kEcho, {}, 2},
        {kDont, kSuppressGoAhead, {}, 2}}},
      {"a subnegotiation with an escaped FF in its value",
       "AA FF FA 2C 65 00 00 00 FF FF FF F0 BB",
       "AA BB",
       {{kSb, kComPort, Hex("65 00 00 00 FF"), 1}}},
      {"commands of no meaning here are dropped",
       "01 FF F1 02 FF F9 03 FF F0 04",
       "01 02 03 04",
       {}},
      {"a subnegotiation broken off by another command",
       "FF FA 2C 6A 08 FF FB 00 05",
       "05",
       {{kWill, kBinary, {}, 0}}},
      {"a subnegotiation with no payload", "FF FA 2C FF F0", "", {{kSb, kComPort, {}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer bytes = Hex(c.bytes);
    // Only the whole feed is held against the table; it then serves as the reference for the split
    // ones.
    const Read whole = FeedInPieces(bytes, {});
    EXPECT_EQ(HexOf(whole.data), HexOf(Hex(c.data)));
    EXPECT_EQ(whole.commands, c.commands);
    // Starting at 1 and stopping short of the size keeps both pieces non-empty, and puts a cut
    // between an FF and the byte that gives it its meaning.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      const Read split = FeedInPieces(bytes, {cut});
      EXPECT_EQ(split.data, whole.data) << "split at " << cut;
      EXPECT_EQ(split.commands, whole.commands) << "split at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) everyByte.push_back(cut);
    const Read bytewise = FeedInPieces(bytes, everyByte);
    EXPECT_EQ(bytewise.data, whole.data);
    EXPECT_EQ(bytewise.commands, whole.commands);
  }
}

TEST(TelnetTest, ASubnegotiationThatNeverEndsIsDroppedWithoutGrowing) {
  Reader reader;
  ByteBuffer data;
  std::vector<Command> commands;
  ByteBuffer endless = Hex("FF FA 2C");
  // The filler holds no FF, so nothing in it can end the subnegotiation.
  endless.resize(endless.size() + 10 * Reader::kLongestPayload, 0x41);
  reader.Feed(endless, data, commands);
  // The first FF F0 closes the overlong subnegotiation. The 01 after it must come out as data, and
  // is the only data: none of the 0x41 filler may leak there.
  reader.Feed(Hex("FF F0 01 FF FA 2C 6A 02 FF F0"), data, commands);
  EXPECT_EQ(HexOf(data), "01");
  ASSERT_EQ(commands.size(), 1u);  // only the short one that followed
  EXPECT_EQ(commands[0].payload, Hex("6A 02"));
}

// --- Negotiation ---

struct Negotiation {
  const char* name;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> received;  // verb, option
  // The bytes sent back over the entire `received` list. The opening requests are gathered
  // separately and don't count.
  const char* answers;
  Options::State us;
  Options::State him;
};

// Both sides are asked for first, so a side the peer never mentions ends as Asked. DO and DONT
// settle our side, WILL and WONT the peer's.
TEST(TelnetTest, OptionsAnswerOnceAndRefuseWhatTheyDoNotSpeak) {
  using S = Options::State;
  const Negotiation cases[] = {
      {"asked on our side and agreed", {{kDo, kBinary}}, "", S::Yes, S::Asked},
      {"asked on both sides and agreed", {{kDo, kBinary}, {kWill, kBinary}}, "", S::Yes, S::Yes},
      {"a request already agreed is not answered again",
       {{kDo, kBinary}, {kDo, kBinary}, {kWill, kBinary}, {kWill, kBinary}},
       "",
       S::Yes,
       S::Yes},
      {"declined on our side", {{kDont, kBinary}}, "", S::Refused, S::Asked},
      {"agreed, then withdrawn: the withdrawal is acknowledged",
       {{kDo, kBinary}, {kDont, kBinary}},
       "FF FC 00",
       S::Refused,
       S::Asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    ByteBuffer asked;
    options.Ask(Side::Us, kBinary, asked);
    options.Ask(Side::Him, kBinary, asked);
    EXPECT_EQ(HexOf(asked), "FF FB 00 FF FD 00");
    ByteBuffer answers;
    // A verb that settles an open request gets no reply, or two ends could answer each other
    // forever. A DONT after a DO changes an agreed option, so it is acknowledged with WONT, FF FC
    // 00.
    for (const auto& [verb, option] : c.received) options.Receive(verb, option, answers);
    EXPECT_EQ(HexOf(answers), HexOf(Hex(c.answers)));
    EXPECT_EQ(options.Of(Side::Us, kBinary), c.us);
    EXPECT_EQ(options.Of(Side::Him, kBinary), c.him);
  }
}

TEST(TelnetTest, OptionsOfferedByThePeerAreAgreedOnlyWhereAccepted) {
  Options options;
  // Accept sends nothing itself; it only lets a later WILL for this option be answered with DO.
  options.Accept(Side::Him, kComPort);
  ByteBuffer answers;
  options.Receive(kWill, kComPort, answers);  // accepted: agreed
  options.Receive(kWill, kEcho, answers);     // a server's echo would send the query back
  options.Receive(kDo, 24, answers);          // terminal type: not spoken
  options.Receive(kWont, kEcho, answers);     // refused already: no answer
  options.Receive(kDont, 31, answers);        // never on: no answer
  // Five verbs, three answers: DO 2C, DONT 01 and WONT 18, which is 24 in hex.
  EXPECT_EQ(HexOf(answers), "FF FD 2C FF FE 01 FF FC 18");
  EXPECT_EQ(options.Of(Side::Him, kComPort), Options::State::Yes);
  // Turning down the peer's offer leaves No. Refused, in the test above, is where an option we
  // asked for ends once the peer says DONT.
  EXPECT_EQ(options.Of(Side::Him, kEcho), Options::State::No);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::port::telnet
