/*
 * Checks a Modbus RTU slave purely in memory, from single frames up to an engine that finds
 * requests in a stream of bytes. ScanRequest says where a request ends, Answer carries one out on
 * a DataTables and returns the reply if there is one, and SlaveEngine turns received bytes into
 * reply plans that say what to send, when and in what pieces. Moments are passed in as arguments,
 * so due times compare exactly and no test waits. An engine keeps unfinished bytes, tables and
 * fault counts between calls, so the order of calls inside a test matters; Silence drops the
 * unfinished bytes.
 */
#include "slave/Slave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::slave {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Expected frames get their CRC from the same AppendCrc as the replies, so a wrong CRC would agree
// with itself. CrcOfKnownFrames closes that gap with written-out bytes.
Bytes WithCrc(Bytes frame) {
  AppendCrc(frame);
  return frame;
}

// Keeps just the frames, in order, for tests that do not care about due time, piece size or line
// errors. No plans give an empty list.
std::vector<Bytes> Sent(const std::vector<ReplyPlan>& plans) {
  std::vector<Bytes> out;
  for (const auto& plan : plans) out.push_back(plan.bytes);
  return out;
}

// The vectors every Modbus master knows: they pin the CRC and its byte order.
TEST(SlaveFrames, CrcOfKnownFrames) {
  // The CRC goes out low byte first, here C5 before CD.
  EXPECT_THAT(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
              ElementsAre(0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD));
  // An exception reply is the function code with its top bit set, 03 becoming 83, then the code
  // and the CRC.
  EXPECT_THAT(ExceptionReply(0x01, 0x03, kIllegalDataAddress),
              ElementsAre(0x01, 0x83, 0x02, 0xC0, 0xF1));
  EXPECT_TRUE(CrcMatches(Bytes{0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x5A, 0x60}));
  // The same frame with its two CRC bytes swapped must not pass.
  EXPECT_FALSE(CrcMatches(Bytes{0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x60, 0x5A}));
  // Two bytes have room for a CRC and nothing in front of it.
  EXPECT_FALSE(CrcMatches(Bytes{0x01, 0x03}));
}

// The length is compared for complete requests alone; the 0 in the other cases is a filler.
struct ScanCase {
  const char* name;
  Bytes bytes;
  ScanKind kind;
  std::size_t length;
};

// A known function code fixes the length: 8 bytes for fc03, and for fc15 and fc16 seven bytes, the
// byte count and two for the CRC, so a count of 4 gives 13. A code of unknown layout has no such
// rule, and its end is where a CRC matches.
TEST(SlaveFrames, ScanFindsTheEndOfEachRequestByItsLength) {
  const Bytes fc03 = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
  Bytes fc03Bad = fc03;
  // One flipped bit in the CRC: the length is right, so the frame is damaged and not merely
  // unfinished.
  fc03Bad.back() ^= 0x01;
  Bytes fc03Short(fc03.begin(), fc03.end() - 1);
  Bytes fc03Trailing = fc03;
  // The extra byte belongs to whatever comes next and must not count towards the length of 8.
  fc03Trailing.push_back(0x01);
  const Bytes fc16 = WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02});
  // Six bytes stop just before the byte count at index 6, so the full length cannot be known yet.
  const Bytes fc16Head(fc16.begin(), fc16.begin() + 6);
  const Bytes fc16Body(fc16.begin(), fc16.end() - 1);
  const Bytes fc15 = WithCrc({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01});
  const Bytes fc22 = WithCrc({0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25});
  const Bytes fc07 = WithCrc({0x01, 0x07});
  const Bytes fc08 = WithCrc({0x01, 0x08, 0x00, 0x00, 0xA5, 0x37});
  // An RTU frame has at most 256 bytes, so 300 without a matching CRC must end the search instead
  // of waiting for more.
  Bytes noise(300, 0x41);
  noise[0] = 0x01;
  noise[1] = 0x07;  // an unknown function code and never a matching CRC
  // The byte count 0x20 asks for 7 + 32 + 2 = 41 bytes and just 15 are there. By length alone this
  // would be incomplete, but the whole request sitting behind it shows that the start was noise.
  Bytes noiseThenRequest = {0x01, 0x10, 0x00, 0x00, 0x00, 0x10, 0x20};  // waits for 41 bytes
  noiseThenRequest.insert(noiseThenRequest.end(), fc03.begin(), fc03.end());

  // The scan runs for address 1. An unknown code to address 2 is therefore damaged, while one to
  // address 0, the broadcast, is accepted.
  const std::vector<ScanCase> cases = {
      {"empty", {}, ScanKind::kIncomplete, 0},
      {"address only", {0x01}, ScanKind::kIncomplete, 0},
      {"fc03 one byte short", fc03Short, ScanKind::kIncomplete, 0},
      {"fc03 complete", fc03, ScanKind::kRequest, 8},
      {"fc03 followed by more", fc03Trailing, ScanKind::kRequest, 8},
      {"fc03 bad crc", fc03Bad, ScanKind::kDamaged, 0},
      {"fc16 before its byte count", fc16Head, ScanKind::kIncomplete, 0},
      {"fc16 one byte short", fc16Body, ScanKind::kIncomplete, 0},
      {"fc16 complete", fc16, ScanKind::kRequest, 13},
      {"fc15 complete", fc15, ScanKind::kRequest, 11},
      {"fc22 complete", fc22, ScanKind::kRequest, 10},
      {"unknown code ends at its crc", fc07, ScanKind::kRequest, 4},
      {"unknown code, longer frame", fc08, ScanKind::kRequest, 8},
      {"unknown code still arriving", {0x01, 0x07, 0x00}, ScanKind::kIncomplete, 0},
      {"unknown code for another slave", WithCrc({0x02, 0x07}), ScanKind::kDamaged, 0},
      {"unknown code broadcast", WithCrc({0x00, 0x07}), ScanKind::kRequest, 4},
      {"unknown code, no crc in a full frame", noise, ScanKind::kDamaged, 0},
      {"noise before a request", noiseThenRequest, ScanKind::kDamaged, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scan scan = ScanRequest(c.bytes, 1);
    EXPECT_EQ(scan.kind, c.kind);
    if (c.kind == ScanKind::kRequest) {
      EXPECT_EQ(scan.length, c.length);
    }
  }
}

// An empty reply means that the test compares the length and not the bytes.
struct ReplyCase {
  const char* name;
  Bytes request;  // without CRC
  Bytes reply;    // without CRC
};

// Fresh tables: coils and holding registers 0, discrete input k = k odd, input register k = k.
TEST(SlaveReplies, EveryFunctionCodeAnswersFromTheTables) {
  // Bits are packed from the lowest up. Nineteen inputs from 0 give AA, AA and then inputs 16 to
  // 18, of which 17 is on: 02. From address 1, three inputs read on, off, on: 05. The last case
  // starts at 0xFF83, 65411, so its 125 registers end exactly with the table.
  const std::vector<ReplyCase> cases = {
      {"fc01 ten coils", {0x01, 0x01, 0x00, 0x00, 0x00, 0x0A}, {0x01, 0x01, 0x02, 0x00, 0x00}},
      {"fc02 nineteen inputs from 0",
       {0x01, 0x02, 0x00, 0x00, 0x00, 0x13},
       {0x01, 0x02, 0x03, 0xAA, 0xAA, 0x02}},
      {"fc02 from an odd address", {0x01, 0x02, 0x00, 0x01, 0x00, 0x03}, {0x01, 0x02, 0x01, 0x05}},
      {"fc02 last input", {0x01, 0x02, 0xFF, 0xFF, 0x00, 0x01}, {0x01, 0x02, 0x01, 0x01}},
      {"fc03 two registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x02}, {0x01, 0x03, 0x04, 0, 0, 0, 0}},
      {"fc04 registers hold their number",
       {0x01, 0x04, 0x01, 0x02, 0x00, 0x02},
       {0x01, 0x04, 0x04, 0x01, 0x02, 0x01, 0x03}},
      {"fc04 last register", {0x01, 0x04, 0xFF, 0xFF, 0x00, 0x01}, {0x01, 0x04, 0x02, 0xFF, 0xFF}},
      {"fc05 echoes", {0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00}, {0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00}},
      {"fc06 echoes", {0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03}},
      {"fc15 repeats start and quantity",
       {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01},
       {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A}},
      {"fc16 repeats start and quantity",
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02},
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x02}},
      {"fc22 echoes",
       {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
       {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}},
      {"fc03 top of the table", {0x01, 0x03, 0xFF, 0x83, 0x00, 0x7D}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh tables for each case, so that the writes of one do not show in the reads of another.
    DataTables tables;
    const Bytes request = WithCrc(c.request);
    // The slave takes the address of the request itself, which lets the case for address 0x11 be
    // answered as well.
    auto reply = Answer(tables, c.request[0], request);
    ASSERT_TRUE(reply.has_value());
    if (c.reply.empty()) {
      EXPECT_EQ(reply->size(), 5u + 2 * 125);  // only its length matters here
    } else {
      EXPECT_THAT(*reply, ElementsAreArray(WithCrc(c.reply)));
    }
  }
}

TEST(SlaveReplies, WritesAreReadBack) {
  DataTables tables;
  // Returns the optional reply of slave 1. Calls made for their effect ignore it; those that check
  // the bytes dereference it.
  auto ask = [&](Bytes request) { return Answer(tables, 1, WithCrc(std::move(request))); };

  ask({0x01, 0x05, 0x00, 0x03, 0xFF, 0x00});
  // Coil 3 of a read starting at 0 is bit 3, hence 08.
  EXPECT_THAT(*ask({0x01, 0x01, 0x00, 0x00, 0x00, 0x08}),
              ElementsAreArray(WithCrc({0x01, 0x01, 0x01, 0x08})));
  ask({0x01, 0x05, 0x00, 0x03, 0x00, 0x00});
  EXPECT_FALSE(tables.Coil(3));

  // Ten coils from 0x13: CD 01 puts coil 0x13 + k at bit k.
  ask({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01});
  EXPECT_THAT(*ask({0x01, 0x01, 0x00, 0x13, 0x00, 0x0A}),
              ElementsAreArray(WithCrc({0x01, 0x01, 0x02, 0xCD, 0x01})));
  EXPECT_FALSE(tables.Coil(0x13 + 10));  // the padding bits of the last byte write nothing
  // The neighbour below the start catches a write that begins one coil too early.
  EXPECT_FALSE(tables.Coil(0x12));

  ask({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02});
  // The read starts one register before the write, so a shifted write would show: 0 first, then
  // 000A and 0102.
  EXPECT_THAT(*ask({0x01, 0x03, 0x00, 0x00, 0x00, 0x03}),
              ElementsAreArray(WithCrc({0x01, 0x03, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x02})));

  // Mask write of the protocol's example: 0x12 AND 0xF2 OR (0x25 AND NOT 0xF2) = 0x17.
  ask({0x01, 0x06, 0x00, 0x04, 0x00, 0x12});
  ask({0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25});
  EXPECT_EQ(tables.Holding(4), 0x17);

  // The highest address there is, to show that the table reaches all the way up.
  ask({0x01, 0x06, 0xFF, 0xFF, 0xFF, 0xFE});
  EXPECT_EQ(tables.Holding(0xFFFF), 0xFFFE);
}

// A request to slave 1 and the exception code it must get.
struct ExceptionCase {
  const char* name;
  Bytes request;  // without CRC
  std::uint8_t code;
};

// Limits are tested one step beyond: 2001 (07D1) bits to read, 126 registers to read, 1969 (07B1)
// coils and 124 registers to write. The address cases pass the end of the table by one: 0xFF84 is
// 65412, and 125 more make 65537. The byte count must fit the quantity exactly, so ten coils need
// 2 bytes, eight need 1 and one register needs 2.
TEST(SlaveReplies, RefusedRequestsGetTheirExceptionAndChangeNothing) {
  const std::vector<ExceptionCase> cases = {
      {"unknown function 07", {0x01, 0x07}, kIllegalFunction},
      {"unknown function 08", {0x01, 0x08, 0x00, 0x00, 0x12, 0x34}, kIllegalFunction},
      {"fc01 quantity 0", {0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, kIllegalDataValue},
      {"fc01 quantity 2001", {0x01, 0x01, 0x00, 0x00, 0x07, 0xD1}, kIllegalDataValue},
      {"fc02 quantity 2001", {0x01, 0x02, 0x00, 0x00, 0x07, 0xD1}, kIllegalDataValue},
      {"fc01 past the table", {0x01, 0x01, 0xFF, 0xFF, 0x00, 0x02}, kIllegalDataAddress},
      {"fc03 quantity 0", {0x01, 0x03, 0x00, 0x00, 0x00, 0x00}, kIllegalDataValue},
      {"fc03 quantity 126", {0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}, kIllegalDataValue},
      {"fc04 quantity 126", {0x01, 0x04, 0x00, 0x00, 0x00, 0x7E}, kIllegalDataValue},
      {"fc03 past the table", {0x01, 0x03, 0xFF, 0x84, 0x00, 0x7D}, kIllegalDataAddress},
      {"fc04 past the table", {0x01, 0x04, 0xFF, 0xFF, 0x00, 0x02}, kIllegalDataAddress},
      {"fc05 value 0001", {0x01, 0x05, 0x00, 0x00, 0x00, 0x01}, kIllegalDataValue},
      {"fc05 value FFFF", {0x01, 0x05, 0x00, 0x00, 0xFF, 0xFF}, kIllegalDataValue},
      {"fc15 quantity 0", {0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}, kIllegalDataValue},
      {"fc15 quantity 1969", {0x01, 0x0F, 0x00, 0x00, 0x07, 0xB1, 0x01, 0xFF}, kIllegalDataValue},
      {"fc15 byte count too small",
       {0x01, 0x0F, 0x00, 0x00, 0x00, 0x0A, 0x01, 0xFF},
       kIllegalDataValue},
      {"fc15 byte count too large",
       {0x01, 0x0F, 0x00, 0x00, 0x00, 0x08, 0x02, 0xFF, 0xFF},
       kIllegalDataValue},
      {"fc15 past the table",
       {0x01, 0x0F, 0xFF, 0xFF, 0x00, 0x02, 0x01, 0x03},
       kIllegalDataAddress},
      {"fc16 quantity 0", {0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, kIllegalDataValue},
      {"fc16 quantity 124",
       {0x01, 0x10, 0x00, 0x00, 0x00, 0x7C, 0x02, 0x00, 0x01},
       kIllegalDataValue},
      {"fc16 byte count odd",
       {0x01, 0x10, 0x00, 0x00, 0x00, 0x01, 0x03, 0x12, 0x34, 0x56},
       kIllegalDataValue},
      {"fc16 past the table",
       {0x01, 0x10, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78},
       kIllegalDataAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataTables tables;
    auto reply = Answer(tables, 1, WithCrc(c.request));
    ASSERT_TRUE(reply.has_value());
    // ExceptionReply gets the plain function code and sets the top bit itself.
    EXPECT_THAT(*reply, ElementsAreArray(ExceptionReply(0x01, c.request[1], c.code)));
    // The refused writes start at address 0 or 0xFFFF, so one carried out in part, or wrapped
    // round the end, would leave its mark at these two.
    EXPECT_FALSE(tables.Coil(0) || tables.Coil(0xFFFF));
    // The OR is 0 just when both registers are.
    EXPECT_EQ(tables.Holding(0) | tables.Holding(0xFFFF), 0);
  }
}

TEST(SlaveReplies, AddressFilterAndBroadcast) {
  DataTables tables;
  EXPECT_FALSE(Answer(tables, 7, WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03})).has_value());
  EXPECT_EQ(tables.Holding(1), 0);  // a request for another slave is not carried out

  EXPECT_FALSE(Answer(tables, 7, WithCrc({0x00, 0x06, 0x00, 0x01, 0x00, 0x03})).has_value());
  EXPECT_EQ(tables.Holding(1), 3);  // a broadcast is carried out without a reply
  // Quantity 0 would earn an exception if sent to one slave; on a broadcast even that stays
  // unsent.
  EXPECT_FALSE(Answer(tables, 7, WithCrc({0x00, 0x03, 0x00, 0x00, 0x00, 0x00})).has_value());

  // Reads back the 3 from the broadcast, now under the slave's own address.
  auto reply = Answer(tables, 7, WithCrc({0x07, 0x03, 0x00, 0x01, 0x00, 0x01}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, ElementsAreArray(WithCrc({0x07, 0x03, 0x02, 0x00, 0x03})));

  // A frame cut short of its function code's layout is no request.
  EXPECT_FALSE(
      Answer(tables, 7, WithCrc({0x07, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00})).has_value());
}

// The request is a valid write, so the exception comes from the fourth argument and not from any
// check. Register 1 must keep its 0, because a forced exception stands in place of carrying the
// request out.
TEST(SlaveReplies, ForcedExceptionAnswersAndCarriesOutNothing) {
  DataTables tables;
  auto reply = Answer(tables, 1, WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), 0x04);
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, ElementsAreArray(ExceptionReply(0x01, 0x06, 0x04)));
  EXPECT_EQ(tables.Holding(1), 0);
}

// --- The engine: requests found in a stream of bytes ---

TEST(SlaveEngine, FindsRequestsAcrossPiecesAndResynchronisesOnGarbage) {
  // Input register 5 rests at 5, which gives the reply its data.
  const Bytes request = WithCrc({0x01, 0x04, 0x00, 0x05, 0x00, 0x01});
  const Bytes reply = WithCrc({0x01, 0x04, 0x02, 0x00, 0x05});
  Bytes damaged = request;
  // Changes the quantity but leaves the CRC, so the frame has the right length and fails its
  // check.
  damaged[4] ^= 0x10;

  SlaveEngine engine(1, {});
  // One byte at a time: the reply comes with the last byte.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    EXPECT_TRUE(engine.Receive(std::span(&request[i], 1)).empty());
  }
  // Seven of eight bytes are held back for the last one.
  EXPECT_TRUE(engine.HasPartial());
  EXPECT_THAT(Sent(engine.Receive(std::span(&request.back(), 1))), ElementsAre(reply));
  // The answered request has been taken out of the buffer, so nothing of it can precede the next
  // one.
  EXPECT_FALSE(engine.HasPartial());

  // Noise, a damaged request and two good ones in a single read: both good ones answered.
  Bytes stream = {0xFF, 0x00, 0x37};
  // The order is noise, damaged, good, good. The noise holds a 00, the broadcast address, so it
  // can pass for the start of a request; the engine has to move past that and the damaged frame
  // without losing either good one.
  stream.insert(stream.end(), damaged.begin(), damaged.end());
  stream.insert(stream.end(), request.begin(), request.end());
  stream.insert(stream.end(), request.begin(), request.end());
  EXPECT_THAT(Sent(engine.Receive(stream)), ElementsAre(reply, reply));

  // A partial request dropped at the silence does not swallow the next one.
  engine.Receive(std::span(request).first(5));
  // Five of the eight bytes are waiting. Without the silence they would stand in front of the next
  // request.
  engine.Silence();
  EXPECT_FALSE(engine.HasPartial());
  EXPECT_THAT(Sent(engine.Receive(request)), ElementsAre(reply));
}

// Noise straight before a request, with no silence between, and the bytes arriving in pieces of
// any size: the request must still be found and answered, and nothing read out of bounds.
TEST(SlaveEngine, EveryRequestBehindNoiseIsAnswered) {
  // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated.
  std::mt19937 random(7);  // fixed: the same bytes on every run
  const Bytes request = WithCrc({0x01, 0x03, 0x00, 0x07, 0x00, 0x02});
  const Bytes reply = WithCrc({0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00});
  SlaveEngine engine(1, {});
  int answered = 0;
  for (int round = 0; round < 300; ++round) {
    // Between 0 and 39 bytes of noise, so some rounds may have none at all.
    Bytes stream(random() % 40);
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(random());
    stream.insert(stream.end(), request.begin(), request.end());
    for (std::size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 9 bytes, cut at the end of the stream. A request may be split anywhere, and
      // a piece may hold the end of the noise together with the start of the request.
      const std::size_t piece = std::min<std::size_t>(1 + random() % 9, stream.size() - at);
      for (const auto& plan : engine.Receive(std::span(stream).subspan(at, piece))) {
        // Noise must not draw a reply of its own, such as an exception for an unknown function.
        EXPECT_EQ(plan.bytes, reply);
        ++answered;
      }
      at += piece;
    }
    // Ends the round, so bytes left over do not run into the noise of the next.
    engine.Silence();
  }
  // One reply per round: fewer would mean a swallowed request, more an answer to noise.
  EXPECT_EQ(answered, 300);
}

// Fault options with the outcome of nine requests, one character each.
struct ScheduleCase {
  const char* name;
  FaultOptions faults;
  // Per request, in order: 'r' answered, 'c' answered with a damaged CRC, 'e' answered after a
  // line error, '-' not answered.
  std::string expected;
};

TEST(SlaveFaults, DropAndCorruptCountAsDocumented) {
  // Requests 1..9 for this slave; the foreign and damaged ones in between count for nothing.
  const std::vector<ScheduleCase> cases = {
      {"no faults", {}, "rrrrrrrrr"},
      {"drop 3", {.drop = 3}, "rr-rr-rr-"},
      {"drop 1", {.drop = 1}, "---------"},
      {"corrupt 2", {.corrupt = 2}, "rcrcrcrcr"},
      {"corrupt 1", {.corrupt = 1}, "ccccccccc"},
      // Replies are counted among those sent: the dropped third does not count.
      {"drop 3 and corrupt 2", {.drop = 3, .corrupt = 2}, "rc-rc-rc-"},
      {"drop 2 and corrupt 3", {.drop = 2, .corrupt = 3}, "r-r-c-r-r"},
      // Line errors, too, are counted among the replies sent.
      {"line error 2", {.lineError = 2}, "rerererer"},
      {"drop 3 and line error 2", {.drop = 3, .lineError = 2}, "re-re-re-"},
  };
  const Bytes good = WithCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01});
  const Bytes reply = WithCrc({0x05, 0x03, 0x02, 0x00, 0x00});
  const Bytes foreign = WithCrc({0x06, 0x03, 0x00, 0x00, 0x00, 0x01});
  Bytes damaged = good;
  // Byte 6 is the first of the two CRC bytes.
  damaged[6] ^= 0xFF;

  // With drop 2 and corrupt 3, the replies sent are those to requests 1, 3, 5, 7 and 9; the third
  // of them answers request 5, so the c stands in fifth place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case starts the counts from zero.
    SlaveEngine engine(5, c.faults);
    std::string got;
    for (int i = 0; i < 9; ++i) {
      // Neither of these may move the counts, or the pattern below would shift. The silence then
      // clears what is left of the damaged frame before the good request arrives.
      engine.Receive(foreign);
      engine.Receive(damaged);
      engine.Silence();
      auto plans = engine.Receive(good);
      ASSERT_LE(plans.size(), 1u);
      if (plans.empty()) {
        got += '-';
      } else {
        // Damage is looked at first and the line error mark second, so an e also says that the
        // bytes themselves were right.
        got += plans[0].bytes != reply ? 'c' : plans[0].lineError ? 'e' : 'r';
        if (plans[0].bytes != reply) {
          EXPECT_FALSE(CrcMatches(plans[0].bytes));
        }
        // Damage changes bytes but neither adds nor removes any.
        EXPECT_EQ(plans[0].bytes.size(), reply.size());
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Without the broadcast in the count, the first read would be request 1 and get its reply. The 3
// in the last reply shows that the unanswered broadcast was still carried out.
TEST(SlaveFaults, BroadcastsCountAsRequests) {
  SlaveEngine engine(1, {.drop = 2});
  const Bytes broadcast = WithCrc({0x00, 0x06, 0x00, 0x01, 0x00, 0x03});
  const Bytes read = WithCrc({0x01, 0x03, 0x00, 0x01, 0x00, 0x01});
  EXPECT_TRUE(engine.Receive(broadcast).empty());  // request 1
  EXPECT_TRUE(engine.Receive(read).empty());       // request 2: dropped
  EXPECT_THAT(Sent(engine.Receive(read)), ElementsAre(WithCrc({0x01, 0x03, 0x02, 0x00, 0x03})));
}

TEST(SlaveFaults, TimingAndPieces) {
  using std::chrono::microseconds;
  // Ten characters of 11 bits are 110 bits, which take 11458.3 microseconds at 9600 baud; the
  // fraction is cut off.
  EXPECT_EQ(CharacterTime(10, 9600), microseconds(11458));

  const Bytes request = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});  // 8 bytes, reply 25
  const TimePoint at = TimePoint{} + std::chrono::seconds(5);
  // The split does not cut the frame in the plan. The plan keeps all 25 bytes and names the piece
  // size, which would make six pieces of four and one of a single byte.
  SlaveEngine delayed(1, {.delayMs = 20, .split = 4});
  auto plans = delayed.Receive(request, at);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].bytes.size(), 25u);
  EXPECT_EQ(plans[0].due, at + microseconds(20000));
  EXPECT_EQ(plans[0].pieceSize, 4u);
  EXPECT_TRUE(CrcMatches(plans[0].bytes));

  SlaveEngine plain(1, {});
  plans = plain.Receive(request, at);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].due, at);
  // Piece size 0 stands for a reply that is not split, and without a delay the reply is due the
  // moment its request ends.
  EXPECT_EQ(plans[0].pieceSize, 0u);
}

// The pace: request, one end-of-frame silence and reply on the line, counted from the request's
// first byte, so that a master keeping exactly its own 3.5 characters reaches the line's limit.
TEST(SlaveFaults, PaceHoldsTheReplyUntilItsLastByteWouldLeaveTheLine) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // 33 characters of 11 bits and the slave's silence: 37812 + 4011 us at 9600; above 19200 the
  // silence is 1.75 ms.
  EXPECT_EQ(PacedReplyTime(8, 25, 9600), microseconds(37812 + 4011));
  // The same 363 bits take 9453 microseconds at 38400 baud and 1417 at 256000, while the silence
  // stays at 1750.
  EXPECT_EQ(PacedReplyTime(8, 25, 38400), microseconds(9453 + 1750));
  EXPECT_EQ(PacedReplyTime(8, 25, 256000), microseconds(1417 + 1750));
  // One read of ten registers per cycle, with the master's own gap: the documented limits.
  for (const auto& [baud, perSecond] : {std::pair{9600u, 21.82}, {38400u, 77.20}}) {
    SCOPED_TRACE(baud);
    // At 9600 baud the paced reply takes 41.8 ms and the master's gap about 4 ms more, so a cycle
    // of roughly 45.8 ms allows 21.82 reads a second.
    const double cycle = std::chrono::duration<double>(PacedReplyTime(8, 25, baud)).count() +
                         std::chrono::duration<double>(port::FrameGap(baud)).count();
    EXPECT_NEAR(1 / cycle, perSecond, 0.01);
  }

  const Bytes request = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
  const TimePoint t0 = TimePoint{} + std::chrono::seconds(5);
  const auto paced = PacedReplyTime(8, 25, 9600);
  // A lambda that returns a value cannot use ASSERT, so a missing plan is reported and then yields
  // the zero moment instead of indexing an empty list.
  auto dueOf = [](const std::vector<ReplyPlan>& plans) {
    EXPECT_EQ(plans.size(), 1u);
    return plans.empty() ? TimePoint{} : plans[0].due;
  };
  {
    SCOPED_TRACE("in pieces: counted from the first");
    SlaveEngine engine(1, {.paceBaud = 9600});
    EXPECT_TRUE(engine.Receive(std::span(request).first(3), t0).empty());
    // The request ends at 3 ms, but its first byte came at t0, so the due time does not move.
    EXPECT_EQ(dueOf(engine.Receive(std::span(request).subspan(3), t0 + milliseconds(3))),
              t0 + paced);
  }
  {
    SCOPED_TRACE("a request slower than the line: not before its end");
    SlaveEngine engine(1, {.paceBaud = 9600});
    engine.Receive(std::span(request).first(7), t0);
    // At 9600 baud the paced time is 41.8 ms, and here the request itself needs 60 ms. A reply
    // cannot be due before its request has ended, so the later moment counts.
    EXPECT_EQ(dueOf(engine.Receive(std::span(request).last(1), t0 + milliseconds(60))),
              t0 + milliseconds(60));
  }
  {
    SCOPED_TRACE("noise ahead: from the piece the request starts in");
    SlaveEngine engine(1, {.paceBaud = 9600});
    engine.Receive(Bytes{0xFF, 0x37}, t0);
    // The two noise bytes arrived at t0, but the count starts with the piece that holds the
    // request's first byte.
    EXPECT_EQ(dueOf(engine.Receive(request, t0 + milliseconds(2))), t0 + milliseconds(2) + paced);
  }
  {
    SCOPED_TRACE("a second request in the same piece as the end of the first");
    SlaveEngine engine(1, {.paceBaud = 9600});
    // The last six bytes of the first request and the whole second one.
    Bytes two(request.begin() + 2, request.end());
    two.insert(two.end(), request.begin(), request.end());
    engine.Receive(std::span(request).first(2), t0);
    const auto plans = engine.Receive(two, t0 + milliseconds(1));
    ASSERT_EQ(plans.size(), 2u);
    // The first request keeps t0, when its first two bytes came. The second began in the later
    // piece, so it counts from 1 ms; the engine must keep an arrival time for each part of what it
    // holds.
    EXPECT_EQ(plans[0].due, t0 + paced);
    EXPECT_EQ(plans[1].due, t0 + milliseconds(1) + paced);
  }
  {
    SCOPED_TRACE("with a delay: the delay comes on top");
    SlaveEngine engine(1, {.delayMs = 20, .paceBaud = 9600});
    EXPECT_EQ(dueOf(engine.Receive(request, t0)), t0 + paced + milliseconds(20));
  }
  {
    SCOPED_TRACE("after a silence the next request's first byte counts");
    SlaveEngine engine(1, {.paceBaud = 9600});
    engine.Receive(std::span(request).first(4), t0);
    // Forgets the four bytes together with their arrival time. Otherwise the next request would
    // inherit t0 and be due 30 ms too early.
    engine.Silence();
    EXPECT_EQ(dueOf(engine.Receive(request, t0 + milliseconds(30))), t0 + milliseconds(30) + paced);
  }
}

TEST(SlaveFaults, ForcedExceptionThroughTheEngine) {
  // The forced code reaches the reply although the write is valid, and register 1 keeps its 0
  // instead of taking the 9.
  SlaveEngine engine(1, {.exception = 0x06});
  auto plans = engine.Receive(WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x09}));
  EXPECT_THAT(Sent(plans), ElementsAre(ExceptionReply(0x01, 0x10, 0x06)));
  EXPECT_EQ(engine.Tables().Holding(1), 0);
}

// --- Several addresses on one line ---

TEST(SlaveAddresses, RefusesWhatNoLineCanServe) {
  // The list is sorted whatever the order given, and IndexOf counts in the sorted list: 5 is at
  // index 1.
  EXPECT_THAT(Addresses({9, 1, 5}).List(), ElementsAre(1, 5, 9));
  EXPECT_EQ(Addresses({9, 1, 5}).IndexOf(5), std::optional<std::size_t>(1));
  EXPECT_FALSE(Addresses({9, 1, 5}).Contains(2));
  // What is refused: an empty list, 0 because it is the broadcast address, 248 because slave
  // addresses end at 247, and an address given twice.
  EXPECT_THROW(Addresses(std::vector<std::uint8_t>{}), std::invalid_argument);
  EXPECT_THROW(Addresses({0, 1}), std::invalid_argument);
  EXPECT_THROW(Addresses(std::uint8_t{248}), std::invalid_argument);
  EXPECT_THROW(Addresses({3, 1, 3}), std::invalid_argument);
}

// Each address is a slave of its own: its own tables, its own fault counts; a broadcast reaches
// every one of them; an address not served gets no reply, as before.
TEST(SlaveAddresses, EachAddressHasItsOwnTablesAndCounts) {
  SlaveEngine engine(Addresses({1, 2, 5}), {.drop = 2});
  // An empty frame stands for no reply. One request may give at most one plan, also with several
  // addresses on the line.
  auto reply = [&](Bytes request) {
    auto plans = engine.Receive(WithCrc(std::move(request)));
    EXPECT_LE(plans.size(), 1u);
    return plans.empty() ? Bytes{} : plans[0].bytes;
  };
  // Requests 1 of address 2 and 5, request 1 and 2 of address 1 (its second is dropped).
  EXPECT_EQ(reply({0x02, 0x06, 0x00, 0x01, 0x00, 0x2A}),
            WithCrc({0x02, 0x06, 0x00, 0x01, 0x00, 0x2A}));
  // Address 2 has just been given 42 in register 1; address 5 still reads 0 there.
  EXPECT_EQ(reply({0x05, 0x03, 0x00, 0x01, 0x00, 0x01}), WithCrc({0x05, 0x03, 0x02, 0x00, 0x00}));
  EXPECT_EQ(reply({0x01, 0x03, 0x00, 0x01, 0x00, 0x01}), WithCrc({0x01, 0x03, 0x02, 0x00, 0x00}));
  // The second request to address 1 is dropped, although it is the fourth on the line: the count
  // is kept per address.
  EXPECT_EQ(reply({0x01, 0x03, 0x00, 0x01, 0x00, 0x01}), Bytes{});
  EXPECT_EQ(engine.Tables(2).Holding(1), 42);
  EXPECT_EQ(engine.Tables(1).Holding(1), 0);
  // Called without an address, Tables means the first address of the list. An address that is not
  // served throws instead of creating tables.
  EXPECT_EQ(&engine.Tables(), &engine.Tables(1));
  EXPECT_THROW(engine.Tables(3), std::out_of_range);

  // Not served: no reply, nothing counted.
  EXPECT_EQ(reply({0x03, 0x03, 0x00, 0x01, 0x00, 0x01}), Bytes{});
  // The broadcast is carried out by all three and is request 2 of address 2 and 5, 3 of 1.
  EXPECT_EQ(reply({0x00, 0x06, 0x00, 0x07, 0x00, 0x09}), Bytes{});
  for (std::uint8_t id : {1, 2, 5}) EXPECT_EQ(engine.Tables(id).Holding(7), 9);
  // The broadcast took the place of the dropped second request, so this third one is answered.
  EXPECT_EQ(reply({0x05, 0x04, 0x00, 0x03, 0x00, 0x01}), WithCrc({0x05, 0x04, 0x02, 0x00, 0x03}));
  EXPECT_EQ(reply({0x01, 0x04, 0x00, 0x03, 0x00, 0x01}), Bytes{});  // its 4th
  EXPECT_EQ(reply({0x02, 0x04, 0x00, 0x03, 0x00, 0x01}), WithCrc({0x02, 0x04, 0x02, 0x00, 0x03}));

  // A function code of unknown layout is found for any address served, and only for those.
  EXPECT_EQ(ScanRequest(WithCrc({0x05, 0x07}), engine.Ids()).kind, ScanKind::kRequest);
  EXPECT_EQ(ScanRequest(WithCrc({0x04, 0x07}), engine.Ids()).kind, ScanKind::kDamaged);
  // A fresh engine without drops, so the counts above cannot swallow the reply.
  SlaveEngine plain(Addresses({1, 2, 5}), {});
  EXPECT_THAT(Sent(plain.Receive(WithCrc({0x05, 0x07}))),
              ElementsAre(ExceptionReply(0x05, 0x07, kIllegalFunction)));
}

// --- Values that move (--live) ---

std::uint32_t FloatBits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// A wave of 0 means that the value is not compared; the registers are still checked against
// whatever LiveWave returns.
struct LiveCase {
  const char* name;
  std::uint8_t address;
  std::chrono::milliseconds elapsed;
  float wave;
  std::uint16_t seconds;
  bool input0;
};

TEST(SlaveLive, ValuesFollowTheTimeSinceTheStart) {
  using std::chrono::milliseconds;
  // The wave swings by 10 around 100 times the address over 60 seconds: address 2 at three
  // quarters gives 200 - 10 = 190. The seconds are kept in 16 bits, so 65537.5 seconds read as 1,
  // and input 0 is on because that second is odd.
  const std::vector<LiveCase> cases = {
      {"at the start", 1, milliseconds(0), 100.0f, 0, false},
      {"a quarter period", 1, milliseconds(15000), 110.0f, 15, true},
      {"three quarters", 2, milliseconds(45000), 190.0f, 45, true},
      {"a whole period", 3, milliseconds(60000), 300.0f, 60, false},
      {"the counter wraps", 247, milliseconds(65536LL * 1000 + 1500), 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LiveMoment at{c.address, c.elapsed};
    const std::uint32_t bits = FloatBits(LiveWave(at));
    if (c.wave != 0) {
      EXPECT_NEAR(LiveWave(at), c.wave, 1e-4);
    }
    // The float appears twice: registers 0 and 1 carry the high half first, registers 4 and 5 the
    // low half first.
    EXPECT_EQ(LiveInputRegister(0, at), bits >> 16);
    EXPECT_EQ(LiveInputRegister(1, at), bits & 0xFFFF);
    EXPECT_EQ(LiveInputRegister(2, at), c.seconds);
    EXPECT_EQ(LiveInputRegister(3, at), c.address);
    EXPECT_EQ(LiveInputRegister(4, at), bits & 0xFFFF);
    EXPECT_EQ(LiveInputRegister(5, at), bits >> 16);
    // No value means that the register is not a live one, and the table's own content is used.
    EXPECT_EQ(LiveInputRegister(6, at), std::nullopt);
    EXPECT_EQ(LiveDiscreteInput(0, at), c.input0);
    EXPECT_EQ(LiveDiscreteInput(1, at), std::nullopt);
  }
  // The wave stays within its band around the address's level.
  for (int ms = 0; ms < 60000; ms += 250) {
    const float v = LiveWave({7, milliseconds(ms)});
    EXPECT_GE(v, 690.0f);
    EXPECT_LE(v, 710.0f);
  }
}

// A live engine answers reads with the values at the moment the request ended; without Live()
// the tables rest as they always have.
TEST(SlaveLive, ReadsSeeTheValuesOfTheirMoment) {
  const TimePoint start = TimePoint{} + std::chrono::seconds(100);
  const Bytes registers = WithCrc({0x02, 0x04, 0x00, 0x00, 0x00, 0x07});
  const Bytes inputs = WithCrc({0x02, 0x02, 0x00, 0x00, 0x00, 0x08});
  // Skips address, function and byte count and stops before the CRC. For seven registers the reply
  // has 19 bytes, so the last word starts at index 15.
  auto words = [](const Bytes& reply) {
    std::vector<unsigned> out;
    for (std::size_t i = 3; i + 3 < reply.size(); i += 2)
      out.push_back(reply[i] << 8 | reply[i + 1]);
    return out;
  };

  // The read carries a moment here too, yet without Live the registers hold their own numbers.
  SlaveEngine resting(Addresses({1, 2}), {});
  auto plans = resting.Receive(registers, start + std::chrono::seconds(15));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_THAT(words(plans[0].bytes), ElementsAre(0, 1, 2, 3, 4, 5, 6));

  SlaveEngine live(Addresses({1, 2}), {});
  live.Live(start);
  // 200 for the address plus the full swing of 10 at 15 seconds.
  const std::uint32_t wave = FloatBits(210.0f);  // address 2, a quarter period
  plans = live.Receive(registers, start + std::chrono::seconds(15));
  ASSERT_EQ(plans.size(), 1u);
  // Register 6 is beyond the live ones and still reads 6 from the table.
  EXPECT_THAT(words(plans[0].bytes),
              ElementsAre(wave >> 16, wave & 0xFFFF, 15, 2, wave & 0xFFFF, wave >> 16, 6));
  // Input 0 on in odd seconds, the others at rest (odd ones on).
  plans = live.Receive(inputs, start + std::chrono::seconds(15));
  ASSERT_EQ(plans.size(), 1u);
  // At rest inputs 1, 3, 5 and 7 are on, which is AA. In second 15 input 0 adds the lowest bit and
  // makes it AB; second 16 is even and takes it away again.
  EXPECT_EQ(plans[0].bytes[3], 0xAB);
  plans = live.Receive(inputs, start + std::chrono::seconds(16));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].bytes[3], 0xAA);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::slave
