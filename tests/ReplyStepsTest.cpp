// Modbus::ExceptionRepliesEndQueries: replies read in steps, so that an exception reply ends its
// query at once; everything else as without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ControlRig.h"
#include "support/Hex.h"
#include "support/RecordedEventCompare.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ControlRig;
using testing::Hex;
using ::testing::IsEmpty;
using testing::RecordedEvent;
using testing::RecordedException;
using namespace testing::ids;

using Call = std::function<std::int32_t(Modbus&)>;

ByteBuffer WithCrc(std::string_view hex) {
  ByteBuffer frame = Hex(hex);
  frame.resize(frame.size() + 2);
  AppendCRC16(frame, static_cast<std::int16_t>(frame.size() - 2));
  return frame;
}

ByteBuffer Damaged(ByteBuffer frame) {
  frame.back() ^= 0xFF;
  return frame;
}

// The frame cut into pieces of these sizes (the last piece takes the rest).
std::vector<ByteBuffer> Pieces(const ByteBuffer& frame, const std::vector<std::size_t>& sizes) {
  std::vector<ByteBuffer> out;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    out.emplace_back(frame.begin() + static_cast<long>(at),
                     frame.begin() + static_cast<long>(at + size));
    at += size;
  }
  if (at < frame.size()) out.emplace_back(frame.begin() + static_cast<long>(at), frame.end());
  return out;
}

const Call kReadTen = [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 10); };

class ReplySteps : public ::testing::Test {
 protected:
  ReplySteps() {
    rig.OpenWithTimeout(500);
    rig.control->ExceptionRepliesEndQueries(true);
  }
  std::int32_t Ask(const Call& call) { return call(*rig.control); }
  void Receive(const ByteBuffer& bytes) {
    rig.line.Deliver(bytes);
    rig.loop.RunPending();
  }
  ControlRig rig;
};

TEST_F(ReplySteps, OffByDefault) {
  ControlRig plain;
  EXPECT_FALSE(plain.control->ExceptionRepliesEndQueries());
  EXPECT_TRUE(rig.control->ExceptionRepliesEndQueries());
}

// However the five bytes come, the exception ends the query when the fifth is in: the notice
// first, with the query still outstanding, then (0, 0); no reply event, no resend, no clock.
TEST_F(ReplySteps, AnExceptionEndsItsQueryInOnePieceOrInMany) {
  const ByteBuffer exception = Hex("01 83 02 C0 F1");
  const std::vector<std::vector<std::size_t>> splits = {{}, {1}, {2}, {1, 1, 1, 1}, {4}};
  for (const auto& split : splits) {
    SCOPED_TRACE(::testing::PrintToString(split));
    rig.events.exceptions.clear();
    const std::int32_t tid = Ask(kReadTen);
    ASSERT_NE(tid, 0);
    const auto pieces = Pieces(exception, split);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      Receive(pieces[i]);
      EXPECT_THAT(rig.events.exceptions, IsEmpty());
      EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
      EXPECT_TRUE(rig.timer->Enabled());
    }
    Receive(pieces.back());
    ASSERT_EQ(rig.events.exceptions.size(), 1u);
    const RecordedException& e = rig.events.exceptions[0];
    EXPECT_EQ(e.transactionID, tid);
    EXPECT_EQ(e.function, 3);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.statusSeen, kStatusWaiting);
    EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
    EXPECT_EQ(rig.control->CommError(), 0);
    EXPECT_FALSE(rig.timer->Enabled());
  }
  EXPECT_THAT(rig.events.events, IsEmpty());
  EXPECT_EQ(rig.serial->outputs.size(), splits.size());  // one query each, never resent
  // Nothing is left to go off later.
  rig.loop.Advance(2s);
  EXPECT_THAT(rig.events.events, IsEmpty());
}

// The steps are counted in bytes, not in time: the clock runs from the request as before, so a
// reply whose last piece comes too late still ends by the timeout.
TEST_F(ReplySteps, TheClockRunsFromTheRequestThroughThePieces) {
  ASSERT_NE(Ask(kReadTen), 0);
  rig.loop.Advance(300ms);
  Receive(Hex("01 83 02 C0"));
  rig.loop.Advance(199ms);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  rig.loop.Advance(1ms);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);
  Receive(Hex("F1"));  // late: swallowed, as always after a timeout
  EXPECT_THAT(rig.events.exceptions, IsEmpty());
  EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);

  // A query nobody answers ends by its timeout, with the opt-in as without it.
  rig.events.events.clear();
  ASSERT_NE(Ask(kReadTen), 0);
  rig.loop.Advance(499ms);
  EXPECT_THAT(rig.events.events, IsEmpty());
  rig.loop.Advance(1ms);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, kFC03);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);
}

struct Refused {
  const char* name;
  Call ask;
  std::uint8_t function;
};

// Writes are refused as reads are; the function is the request's, the exception bit taken off.
TEST_F(ReplySteps, EveryRequestMethodSeesItsException) {
  const HostArray<bool> coils{true, false};
  const HostArray<std::int16_t> registers{1, 2};
  const std::vector<Refused> cases = {
      {"fc01", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 8); }, 0x01},
      {"fc01 of no coils", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 0); }, 0x01},
      {"fc02", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 8); }, 0x02},
      {"fc04", [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 125); }, 0x04},
      {"fc05", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 0, true); }, 0x05},
      {"fc06", [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 0, 7); }, 0x06},
      {"fc0f", [&](Modbus& m) { return m.FC0F_ForceMultiCoils_0X(1, 0, 2, coils); }, 0x0F},
      {"fc10", [&](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 0, 2, registers); }, 0x10},
      {"fc16", [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 0, 1, 2); }, 0x16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.events.exceptions.clear();
    const std::int32_t tid = Ask(c.ask);
    ASSERT_NE(tid, 0);
    ByteBuffer exception{0x01, static_cast<std::uint8_t>(c.function | 0x80), 0x04, 0, 0};
    AppendCRC16(exception, 3);
    Receive(exception);
    ASSERT_EQ(rig.events.exceptions.size(), 1u);
    EXPECT_EQ(rig.events.exceptions[0].transactionID, tid);
    EXPECT_EQ(rig.events.exceptions[0].function, c.function);
    EXPECT_EQ(rig.events.exceptions[0].code, 4);
    EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  }
  EXPECT_THAT(rig.events.events, IsEmpty());
}

struct NormalReply {
  const char* name;
  Call ask;
  std::vector<ByteBuffer> replies;  // one after another, each cut by the split
  std::vector<std::vector<std::size_t>> splits;
};

// Normal replies, whole or in pieces, end exactly as they do without the opt-in: the same events
// with the same data, the same resends.
TEST(ReplyStepsNormal, NormalRepliesEndAsWithoutTheOptIn) {
  const ByteBuffer fc03 = Hex("01 03 04 00 0A 01 02 5A 60");
  const std::vector<NormalReply> cases = {
      {"fc03 two registers",
       [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); },
       {fc03},
       {{}, {1}, {2}, {3}, {2, 3}, {1, 1, 1, 1, 1, 1, 1, 1}}},
      {"fc01 ten coils",
       [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 10); },
       {WithCrc("01 01 02 CD 01")},
       {{}, {2}, {2, 1, 1}}},
      {"fc06 echo",
       [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 3); },
       {WithCrc("01 06 00 01 00 03")},
       {{}, {1}, {2, 5}}},
      {"fc10 written",
       [](Modbus& m) {
         return m.FC10_PresetMultiRegisters_4X(1, 1, 2, HostArray<std::int16_t>{10, 258});
       },
       {WithCrc("01 10 00 01 00 02")},
       {{}, {2}}},
      {"fc03 damaged, resent, then good",
       [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); },
       {Damaged(fc03), fc03},
       {{}, {2}, {4, 4}}},
  };
  for (const auto& c : cases) {
    for (const auto& split : c.splits) {
      SCOPED_TRACE(std::string(c.name) + " in " + ::testing::PrintToString(split));
      std::vector<std::vector<RecordedEvent>> seen;
      std::vector<std::size_t> outputs;
      for (bool on : {false, true}) {
        ControlRig rig;
        rig.OpenWithTimeout(500);
        rig.control->ExceptionRepliesEndQueries(on);
        ASSERT_NE(c.ask(*rig.control), 0);
        for (const auto& reply : c.replies) {
          for (const auto& piece : Pieces(reply, split)) {
            rig.line.Deliver(piece);
            rig.loop.RunPending();
          }
        }
        rig.loop.Advance(1s);
        EXPECT_THAT(rig.events.exceptions, IsEmpty());
        seen.push_back(rig.events.events);
        outputs.push_back(rig.serial->outputs.size());
      }
      EXPECT_EQ(seen[0], seen[1]);
      EXPECT_EQ(outputs[0], outputs[1]);
      ASSERT_EQ(seen[1].size(), 1u);
      EXPECT_EQ(seen[1][0].commStatus, kStatusGoodReply);
    }
  }
}

// With the opt-in a damaged exception is a damaged reply: the query is resent, and five of them
// in a row give up as any damaged reply does. A good reply then ends the next query as usual.
TEST_F(ReplySteps, ADamagedExceptionIsResentAsAnyDamagedReply) {
  const ByteBuffer damaged = Damaged(Hex("01 83 02 C0 F1"));
  const std::int32_t tid = Ask(kReadTen);
  Receive(damaged);
  EXPECT_EQ(rig.control->CommStatus(), kStatusResent);
  ASSERT_EQ(rig.serial->outputs.size(), 2u);
  EXPECT_EQ(rig.serial->outputs[1], rig.serial->outputs[0]);
  // The resend's reply is read in steps too: here the exception, intact, in two pieces.
  Receive(Hex("01 83"));
  Receive(Hex("02 C0 F1"));
  ASSERT_EQ(rig.events.exceptions.size(), 1u);
  EXPECT_EQ(rig.events.exceptions[0].transactionID, tid);
  EXPECT_EQ(rig.events.exceptions[0].statusSeen, kStatusResent);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);

  const std::int32_t second = Ask(kReadTen);
  for (int i = 0; i < 6; ++i) Receive(damaged);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].transactionID, second);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusGaveUp);
  EXPECT_EQ(rig.serial->outputs.size(), 2u + 6u);  // the second query and its five resends
  EXPECT_EQ(rig.events.exceptions.size(), 1u);
}

// The setting is read when a request is sent: a change while a query is outstanding waits for
// the next one. Off, an exception waits for the timeout again and no notice is given.
TEST_F(ReplySteps, TheOptInTakesEffectWithTheNextRequest) {
  const ByteBuffer exception = Hex("01 83 02 C0 F1");
  ASSERT_NE(Ask(kReadTen), 0);
  rig.control->ExceptionRepliesEndQueries(false);
  Receive(exception);
  EXPECT_EQ(rig.events.exceptions.size(), 1u);  // this query was sent with it on

  ASSERT_NE(Ask(kReadTen), 0);
  Receive(exception);
  EXPECT_EQ(rig.events.exceptions.size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  rig.loop.Advance(500ms);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);

  rig.control->ExceptionRepliesEndQueries(true);
  ASSERT_NE(Ask(kReadTen), 0);
  Receive(exception);
  EXPECT_EQ(rig.events.exceptions.size(), 2u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

// Raw queries deliver what comes, as without the opt-in; line events still end a query.
TEST_F(ReplySteps, RawQueriesAndLineEventsAreUnchanged) {
  ASSERT_NE(rig.control->DirectSendData(HostArray<std::uint8_t>(WithCrc("01 03 00 00 00 0A"))), 0);
  Receive(Hex("01 83"));
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, kDirect);
  EXPECT_THAT(rig.events.events[0].data, ::testing::ElementsAre(0x01, 0x83));
  EXPECT_THAT(rig.events.exceptions, IsEmpty());

  rig.events.events.clear();
  ASSERT_NE(Ask(kReadTen), 0);
  Receive(Hex("01 03 14"));
  rig.line.RaiseEvent(kCommErrorFrame);
  rig.loop.RunPending();
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, kLineError);
  EXPECT_EQ(rig.control->CommStatus(), kStatusLineError);
  EXPECT_EQ(rig.control->CommError(), kCommErrorFrame);
}

// Bytes read of a reply before the port closed are not joined to what comes after it opens
// again: the next reply is read from its own first byte.
TEST_F(ReplySteps, ClosingThePortDropsAReplyReadInPart) {
  ASSERT_NE(Ask(kReadTen), 0);
  Receive(Hex("01 83"));
  rig.control->ClosePort();
  rig.control->OpenPort();
  Receive(Hex("01 03 04 00 0A 01 02 5A 60"));  // a late two-register reply: not the ten asked for
  EXPECT_THAT(rig.events.exceptions, IsEmpty());
  ASSERT_NE(Ask(kReadTen), 0);
  Receive(Hex("01 83 02 C0 F1"));
  ASSERT_EQ(rig.events.exceptions.size(), 1u);
  EXPECT_EQ(rig.events.exceptions[0].code, 2);
}

// A request made from inside the notice is refused, as from inside a reply event; afterwards the
// control takes the next one.
TEST_F(ReplySteps, TheNoticeRunsWhileTheQueryIsOutstanding) {
  std::int32_t fromInside = -1;
  rig.events.onException = [&](const RecordedException&) { fromInside = Ask(kReadTen); };
  ASSERT_NE(Ask(kReadTen), 0);
  Receive(Hex("01 83 02 C0 F1"));
  EXPECT_EQ(fromInside, 0);
  EXPECT_NE(Ask(kReadTen), 0);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
