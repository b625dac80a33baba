// The reply clock: an unanswered query ends with 2010 through its own event, once, and only while
// a query is outstanding.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/ControlRig.h"
#include "support/Hex.h"
#include "support/RecordedEventCompare.h"
#include "tolvane/control/Modbus.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ControlRig;
using testing::Hex;
using testing::RecordedEvent;
using Call = std::function<std::int32_t(Modbus&)>;

// Milliseconds. The fixture opens the port with this value, and each expected expiry below is
// measured from it.
constexpr std::int32_t kTimeout = 500;

class ReplyTimeoutTest : public ::testing::Test {
 protected:
  ReplyTimeoutTest() { rig.OpenWithTimeout(kTimeout); }

  // A request returns its transaction number, or 0 when nothing was sent. ASSERT leaves just this
  // helper, not the test that called it.
  void Ask(const Call& call) { ASSERT_NE(call(*rig.control), 0); }
  // A reference to the live record, so it also shows events raised after an earlier look.
  const std::vector<RecordedEvent>& Events() const { return rig.events.events; }

  ControlRig rig;
  // Built from rig, so it must stay declared after it: members are initialised in declaration
  // order.
  ModbusTestPeer peer = rig.Peer();
};

// Must stay above kTimeoutCases, which copies it: objects like these are initialised from top to
// bottom within a source file.
const Call kAskFC03 = [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 2); };

struct TimeoutCase {
  std::string name;
  Call ask;
  // Not the function code: FC0F is reported by event 7, FC10 by 8, FC16 by 9 and a raw send by 10.
  int eventId;
};

class Unanswered : public ReplyTimeoutTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Unanswered, IsReportedOnceByItsOwnEventWithNoData) {
  const TimeoutCase& c = GetParam();
  // The next accepted query takes the number after the seed, hence 42 in the expected event.
  peer.SeedTransactionID(41);
  Ask(c.ask);
  // A nonzero mark planted after the send, so a timeout that cleared the resend counts would show
  // up below.
  peer.ResendCounts()[2] = 3;
  const auto query = peer.LastQuery();
  const auto pending = peer.PendingFunction();
  const auto counts = std::vector<int>{peer.CoilCount(), peer.InputCount(), peer.HoldingCount(),
                                       peer.InputRegCount()};

  // 499 ms, one short of the deadline; the single millisecond that follows pins the expiry to
  // exactly 500.
  rig.loop.Advance(std::chrono::milliseconds(kTimeout - 1));
  EXPECT_TRUE(Events().empty());
  rig.loop.Advance(1ms);
  EXPECT_EQ(
      Events(),
      (std::vector<RecordedEvent>{{c.eventId, 42, kStatusTimedOut, 0, {}, 0, kStatusTimedOut}}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
  EXPECT_FALSE(rig.timer->Enabled());
  // Ten more periods, 5000 ms, would bring out a clock that had started itself again.
  rig.loop.Advance(std::chrono::milliseconds(10 * kTimeout));
  EXPECT_EQ(Events().size(), 1u);

  // Nothing else changes.
  EXPECT_EQ(peer.LastQuery(), query);
  EXPECT_EQ(peer.PendingFunction(), pending);
  EXPECT_EQ(peer.TransactionID(), 42);
  EXPECT_EQ((std::vector<int>{peer.CoilCount(), peer.InputCount(), peer.HoldingCount(),
                              peer.InputRegCount()}),
            counts);
  EXPECT_EQ(peer.ResendCounts()[2], 3);
  EXPECT_TRUE(rig.serial->PortOpen());
  // Still the one frame from Ask: a timeout does not resend, unlike a reply with a broken CRC.
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
}

const TimeoutCase kTimeoutCases[] = {
    {"Raw",
     [](Modbus& m) {
       return m.DirectSendData(HostArray<std::uint8_t>{1, 2, 3});
     },
     10},
    {"FC01", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 8); }, 1},
    {"FC02", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 8); }, 2},
    {"FC03", kAskFC03, 3},
    {"FC04", [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, 0, 2); }, 4},
    {"FC05", [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 0, true); }, 5},
    {"FC06", [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 0, 5); }, 6},
    {"FC0F",
     [](Modbus& m) {
       return m.FC0F_ForceMultiCoils_0X(1, 0, 2, HostArray<bool>{1, 0});
     },
     7},
    {"FC10",
     [](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 0, 1, HostArray<std::int16_t>{5}); },
     8},
    {"FC16", [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 0, -1, 0); }, 9},
};

INSTANTIATE_TEST_SUITE_P(Table, Unanswered, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return info.param.name; });

// The bad reply at 300 ms causes the resend, which moves the deadline from 500 to 800: silence at
// 799, the event at 800. The event carries number 1 because a resend keeps the number of its
// query.
TEST_F(ReplyTimeoutTest, AResentQueryGetsTheFullTimeoutAgain) {
  Ask(kAskFC03);
  rig.loop.Advance(300ms);
  rig.line.Deliver(Hex("01 03 04 00 0A 01 02 5A 61"));  // CRC broken
  rig.loop.RunPending();
  ASSERT_EQ(rig.control->CommStatus(), kStatusResent);
  rig.loop.Advance(std::chrono::milliseconds(kTimeout - 1));
  EXPECT_TRUE(Events().empty());
  rig.loop.Advance(1ms);
  EXPECT_EQ(Events(),
            (std::vector<RecordedEvent>{{3, 1, kStatusTimedOut, 0, {}, 0, kStatusTimedOut}}));
}

TEST_F(ReplyTimeoutTest, ARequestFromInsideTheTimeoutEventIsAccepted) {
  std::int32_t fromHandler = 0;
  rig.events.onEvent = [&](const RecordedEvent&) {
    // Runs while the timeout event is being raised. It can get number 2 only if the old query has
    // already been ended, since a request is refused while one is outstanding.
    fromHandler = rig.control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  };
  Ask(kAskFC03);
  rig.loop.Advance(std::chrono::milliseconds(kTimeout));
  EXPECT_EQ(fromHandler, 2);
  // Nothing in the timeout handling may write the status after the event, or it would overwrite
  // the state of the handler's new query.
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
  EXPECT_EQ(rig.serial->outputs.size(), 2u);
  // The new query has its own clock running.
  rig.events.onEvent = nullptr;
  // With the handler removed, this second timeout does not send a third query.
  rig.loop.Advance(std::chrono::milliseconds(kTimeout));
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[1].transactionID, 2);
}

TEST_F(ReplyTimeoutTest, LateBytesAfterTheTimeoutAreDropped) {
  Ask(kAskFC03);
  rig.loop.Advance(std::chrono::milliseconds(kTimeout));
  // The CRC is right this time, so the reply is dropped for being late and not for being damaged.
  rig.line.Deliver(Hex("01 03 04 00 0A 01 02 5A 60"));
  rig.loop.RunPending();
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
}

// The port reset during an outstanding query ends it; the clock then expires without a word.
TEST_F(ReplyTimeoutTest, TheClockExpiringWhenNothingIsOutstandingRaisesNothing) {
  const std::vector<std::pair<std::string, std::function<void()>>> resets = {
      {"ClosePort", [&] { rig.control->ClosePort(); }},
      {"OpenPort", [&] { rig.control->OpenPort(); }},
  };
  for (const auto& [name, reset] : resets) {
    SCOPED_TRACE(name);
    // The ClosePort round leaves the port closed, and the next query needs it open.
    rig.control->OpenPort();
    Ask(kAskFC03);
    reset();
    ASSERT_TRUE(rig.timer->Enabled());  // neither stops the clock
    rig.loop.Advance(std::chrono::milliseconds(kTimeout));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
    EXPECT_FALSE(rig.timer->Enabled());
  }
}

TEST_F(ReplyTimeoutTest, AFailureInTheHandlerIsTrappedUnderItsName) {
  Ask(kAskFC03);
  // Armed after Ask, so that the failure strikes the timer's handler and not the request that
  // starts the timer.
  rig.timer->FailNext("Enabled", RuntimeFailure(380, "Invalid property value"));
  rig.loop.Advance(std::chrono::milliseconds(kTimeout));
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "380 @ Timer");
  EXPECT_EQ(rig.desktop.boxes[0].text, "Invalid property value");
  // The handler fails before it reaches the event, so the message box is the only notice given.
  EXPECT_TRUE(Events().empty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
