// What the serial line reports: raw replies, the discard rule after a timeout, line events and
// line errors, and the order of event against status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include "support/ControlRig.h"
#include "support/Hex.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ControlRig;
using ::testing::ElementsAre;
using testing::Hex;
using ::testing::IsEmpty;
using testing::RecordedEvent;
using namespace testing::ids;

class ReplyReception : public ::testing::Test {
 protected:
  void SetUp() override { rig.OpenWithTimeout(); }
  // A raw query is outstanding: status 2001, function 0, threshold 1.
  std::int32_t SendRaw() { return rig.control->DirectSendData({0x01, 0x02}); }
  // A batch larger than the port core ever holds, handed over by one Input: the first byte comes
  // through the line and raises the notice, the rest is added to the Input the control makes.
  void DeliverAsOneBatch(const ByteBuffer& batch) {
    rig.serial->AppendToNextInput(ByteBuffer(batch.begin() + 1, batch.end()));
    rig.line.Deliver(ByteBuffer(batch.begin(), batch.begin() + 1));
    rig.loop.RunPending();
  }
  ControlRig rig;
};

TEST_F(ReplyReception, ARawReplyIsDeliveredPieceByPieceUnderOneNumber) {
  const std::int32_t tid = SendRaw();
  rig.line.Deliver(Hex("11 22"));
  rig.loop.RunPending();
  rig.line.Deliver(Hex("33"));
  rig.line.Deliver(Hex("44 55"));
  rig.loop.RunPending();

  const auto& events = rig.events.events;
  ASSERT_EQ(events.size(), 2u);
  for (const RecordedEvent& e : events) {
    EXPECT_EQ(e.id, kDirect);
    EXPECT_EQ(e.transactionID, tid);
    EXPECT_EQ(e.commStatus, kStatusGoodReply);
    EXPECT_EQ(e.commError, 0);
    EXPECT_EQ(e.count, static_cast<std::int16_t>(e.data.size()));
  }
  EXPECT_THAT(events[0].data, ElementsAre(0x11, 0x22));
  EXPECT_THAT(events[1].data, ElementsAre(0x33, 0x44, 0x55));
  // The event runs before the status is stored.
  EXPECT_EQ(events[0].statusSeen, kStatusWaiting);
  EXPECT_EQ(events[1].statusSeen, kStatusReady);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_FALSE(rig.timer->Enabled());
}

TEST_F(ReplyReception, ARequestFromInsideTheRawReplyEventIsRefused) {
  std::int32_t fromInside = -1;
  rig.events.onEvent = [&](const RecordedEvent&) {
    fromInside = rig.control->DirectSendData({0x09});
  };
  SendRaw();
  rig.line.Deliver(Hex("AB"));
  rig.loop.RunPending();
  EXPECT_EQ(fromInside, 0);
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  // After the handler the control takes the next query.
  EXPECT_EQ(rig.control->DirectSendData({0x09}), 2);
}

TEST_F(ReplyReception, AfterATimeoutEverythingReportedIsSwallowed) {
  struct Case {
    const char* what;
    std::function<void(ControlRig&)> report;
  };
  const Case cases[] = {
      {"late bytes",
       [](ControlRig& r) {
         r.serial->RThreshold(1);
         r.line.Deliver(Hex("01 02 03"));
       }},
      {"line event", [](ControlRig& r) { r.line.RaiseEvent(8); }},
      {"line error", [](ControlRig& r) { r.line.RaiseEvent(kCommErrorFrame); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlRig rig;
    rig.OpenWithTimeout();
    ASSERT_EQ(rig.control->DirectSendData({0x01}), 1);
    rig.loop.Advance(500ms);  // the reply clock runs out
    ASSERT_EQ(rig.control->CommStatus(), kStatusTimedOut);
    rig.events.events.clear();
    rig.serial->RThreshold(50);  // a byte waits without a notice of its own
    rig.line.Deliver(Hex("77"));
    c.report(rig);
    rig.loop.RunPending();
    EXPECT_THAT(rig.events.events, IsEmpty());
    EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
    EXPECT_THAT(rig.serial->Waiting(), IsEmpty());
    EXPECT_FALSE(rig.timer->Enabled());
  }
}

// Line events and errors, in raw mode and in Modbus mode alike: the event first, with the
// status the control still holds, then the status pair.
TEST(ReplyReceptionLine, EventsAndErrorsAreReportedThenStored) {
  struct Case {
    std::int16_t code;
    std::int16_t status;
    std::int16_t error;
  };
  const Case cases[] = {{1, 1, 0},
                        {8, 8, 0},
                        {999, 999, 0},
                        {-3, -3, 0},
                        {1000, 1000, 1000},
                        {kCommErrorFrame, 1000, 1004},
                        {kCommErrorDeviceGone, 1000, 1100}};
  for (std::uint8_t function : {0, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "function " << int(function) << " code " << c.code);
      ControlRig rig;
      rig.OpenWithTimeout();
      rig.Peer().SeedTransactionID(6);
      ASSERT_TRUE(rig.Peer().SendQuery(function, HostArray<std::uint8_t>({0x01, 0x03})));
      rig.line.RaiseEvent(c.code);
      rig.loop.RunPending();
      ASSERT_EQ(rig.events.events.size(), 1u);
      const RecordedEvent& e = rig.events.events[0];
      EXPECT_EQ(e.id, kLineError);
      EXPECT_EQ(e.transactionID, 6);
      EXPECT_EQ(e.commStatus, c.status);
      EXPECT_EQ(e.commError, c.error);
      EXPECT_EQ(e.statusSeen, kStatusWaiting);
      EXPECT_EQ(rig.control->CommStatus(), c.status);
      EXPECT_EQ(rig.control->CommError(), c.error);
      EXPECT_FALSE(rig.timer->Enabled());
    }
  }
}

TEST_F(ReplyReception, ALineErrorWhileIdleCarriesTheLatestNumber) {
  rig.line.RaiseEvent(kCommErrorOverrun);
  rig.loop.RunPending();
  SendRaw();
  rig.line.Deliver(Hex("01"));
  rig.loop.RunPending();
  rig.line.RaiseEvent(kCommErrorBreak);
  rig.loop.RunPending();
  ASSERT_EQ(rig.events.events.size(), 3u);
  EXPECT_EQ(rig.events.events[0].transactionID, 0);
  EXPECT_EQ(rig.events.events[2].transactionID, 1);
  EXPECT_EQ(rig.control->CommStatus(), kStatusLineError);
  EXPECT_EQ(rig.control->CommError(), kCommErrorBreak);
}

TEST_F(ReplyReception, ALineEventEndsTheWaitAndALateReplyIsStillDelivered) {
  const std::int32_t tid = SendRaw();
  rig.line.RaiseEvent(8);
  rig.loop.RunPending();
  EXPECT_FALSE(rig.timer->Enabled());
  EXPECT_EQ(rig.control->CommStatus(), 8);
  rig.line.Deliver(Hex("5A"));
  rig.loop.RunPending();
  ASSERT_EQ(rig.events.events.size(), 2u);
  EXPECT_EQ(rig.events.events[1].id, kDirect);
  EXPECT_EQ(rig.events.events[1].transactionID, tid);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

// A notice raised for bytes that SendQuery then threw away finds nothing: it is no reply, and
// the new query keeps waiting on its clock.
TEST_F(ReplyReception, AnEmptyReceiveNoticeInRawModeIsNoReply) {
  ASSERT_EQ(SendRaw(), 1);
  rig.line.Deliver(Hex("01"));
  rig.loop.RunPending();
  rig.Arrive(Hex("EE"));  // stale: its notice is queued when the next query goes out
  ASSERT_EQ(SendRaw(), 2);
  rig.loop.RunPending();
  EXPECT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  EXPECT_TRUE(rig.timer->Enabled());
  rig.line.Deliver(Hex("33"));
  rig.loop.RunPending();
  ASSERT_EQ(rig.events.events.size(), 2u);
  EXPECT_EQ(rig.events.events[1].transactionID, 2);
  EXPECT_THAT(rig.events.events[1].data, ElementsAre(0x33));
}

TEST_F(ReplyReception, MoreBytesThanACountHoldsArriveInPiecesWithNothingLost) {
  SendRaw();
  ByteBuffer flood(40000);
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 7);
  DeliverAsOneBatch(flood);
  ByteBuffer joined;
  for (const RecordedEvent& e : rig.events.events) {
    EXPECT_EQ(e.count, static_cast<std::int16_t>(e.data.size()));
    joined.insert(joined.end(), e.data.begin(), e.data.end());
  }
  EXPECT_EQ(joined, flood);
  ASSERT_EQ(rig.events.events.size(), 2u);
  EXPECT_EQ(rig.events.events[0].count, 32767);
}

// The pieces of one batch are one reply: a handler of a later piece still sees the query
// outstanding, so a request it makes cannot take over the rest of the old reply's bytes.
TEST_F(ReplyReception, PiecesOfOneBatchAreOneReplyToAHandler) {
  const std::int32_t tid = SendRaw();
  std::vector<std::int32_t> fromInside;
  rig.events.onEvent = [&](const RecordedEvent&) {
    fromInside.push_back(rig.control->DirectSendData({0x09}));
  };
  DeliverAsOneBatch(ByteBuffer(40000, 0x5A));
  ASSERT_EQ(rig.events.events.size(), 2u);
  for (const RecordedEvent& e : rig.events.events) {
    EXPECT_EQ(e.transactionID, tid);
    EXPECT_EQ(e.statusSeen, kStatusWaiting);
  }
  EXPECT_THAT(fromInside, ElementsAre(0, 0));
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

TEST_F(ReplyReception, ModbusModeGivesTheBytesToTheDecoderNotToTheHost) {
  ASSERT_TRUE(rig.Peer().SendQuery(3, HostArray<std::uint8_t>({0x01, 0x03})));
  rig.serial->RThreshold(3);
  rig.line.Deliver(Hex("01 83 02"));
  rig.loop.RunPending();
  EXPECT_THAT(rig.serial->Waiting(), IsEmpty());
  for (const RecordedEvent& e : rig.events.events) EXPECT_NE(e.id, kDirect);
}

TEST_F(ReplyReception, AFailureIsTrappedAndTheQueryStaysOutstandingUntilItsClockRunsOut) {
  const std::int32_t tid = SendRaw();
  rig.serial->FailNext("Input", RuntimeFailure(8020, "Read failed"));
  rig.line.Deliver(Hex("01"));
  rig.loop.RunPending();
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "8020 @ OnComm");
  EXPECT_EQ(rig.desktop.boxes[0].text, "Read failed");
  EXPECT_THAT(rig.events.events, IsEmpty());
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  // Restarted after the failure, the clock ends the query instead of leaving it stuck.
  rig.loop.Advance(500ms);
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, kDirect);
  EXPECT_EQ(rig.events.events[0].transactionID, tid);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);
  EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
}

TEST_F(ReplyReception, WithNoSinkNothingBreaks) {
  rig.control->Advise(nullptr);
  SendRaw();
  rig.line.Deliver(Hex("01"));
  rig.line.RaiseEvent(kCommErrorFrame);
  rig.loop.RunPending();
  EXPECT_EQ(rig.control->CommStatus(), kStatusLineError);
  EXPECT_THAT(rig.desktop.boxes, IsEmpty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
