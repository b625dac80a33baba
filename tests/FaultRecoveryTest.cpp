// The control after failures it traps on the receive path, and at the limits of what it sends:
// every accepted query still ends with its event, and a refused send leaves everything as it was.
// Cases found by the receive-path fuzz target; its corpus replays them too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/ControlRig.h"
#include "support/Hex.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::ControlRig;
using testing::Hex;
using ::testing::IsEmpty;
using namespace testing::ids;

constexpr std::int32_t kTimeoutMs = 500;

struct TrappedCase {
  std::string name;
  // Puts a query on the line and returns its number and the id of the event that ends it.
  std::function<std::pair<std::int32_t, int>(ControlRig&)> start;
  // What the line then does to it.
  std::function<void(ControlRig&)> fault;
  std::string title;  // of the message box the trap shows
};

void PrintTo(const TrappedCase& c, std::ostream* os) {
  *os << c.name;
}

class TrappedOnTheReceivePath : public ::testing::TestWithParam<TrappedCase> {};

TEST_P(TrappedOnTheReceivePath, TheQueryEndsWithItsTimeoutAndTheNextIsAccepted) {
  ControlRig rig;
  rig.OpenWithTimeout(kTimeoutMs);
  const auto [tid, eventId] = GetParam().start(rig);
  ASSERT_NE(tid, 0);
  rig.desktop.boxes.clear();
  rig.events.events.clear();
  GetParam().fault(rig);
  rig.loop.RunPending();

  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, GetParam().title);
  EXPECT_THAT(rig.events.events, IsEmpty());

  rig.loop.Advance(std::chrono::milliseconds(kTimeoutMs));
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0].id, eventId);
  EXPECT_EQ(rig.events.events[0].transactionID, tid);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusTimedOut);
  EXPECT_NE(rig.control->FC03_ReadHoldingRegister_4X(1, 0, 1), 0);
}

std::pair<std::int32_t, int> ReadTwoRegisters(ControlRig& rig) {
  return {rig.control->FC03_ReadHoldingRegister_4X(1, 0, 2), 3};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TrappedOnTheReceivePath,
    ::testing::Values(
        // A read whose count fails after sending keeps the raw query's threshold of 1, so the
        // first byte of its reply reaches the decoder alone.
        TrappedCase{"ShortFrameAfterAFailedThreshold",
                    [](ControlRig& rig) {
                      rig.control->DirectSendData({0x01});
                      rig.line.Deliver(Hex("01"));
                      rig.loop.RunPending();
                      return std::pair{rig.control->FC01_ReadCoilStatus_0X(1, 0, 2041), 1};
                    },
                    [](ControlRig& rig) { rig.line.Deliver(Hex("01")); }, "9 @ OnComm"},
        TrappedCase{"ShortFrameOnAReceiveNotice", ReadTwoRegisters,
                    [](ControlRig& rig) {
                      rig.serial->RThreshold(1);
                      rig.line.Deliver(Hex("01 03 04"));
                    },
                    "9 @ OnComm"},
        TrappedCase{"ResendRefusedByTheLine", ReadTwoRegisters,
                    [](ControlRig& rig) {
                      rig.serial->FailNext("Output", RuntimeFailure(8020, "Write failed"));
                      rig.line.Deliver(Hex("01 03 04 00 0A 01 02 60 5A"));
                    },
                    "8020 @ OnComm"},
        TrappedCase{"InputRefusedByTheLine",
                    [](ControlRig& rig) {
                      return std::pair{rig.control->DirectSendData({0x01, 0x02}), kDirect};
                    },
                    [](ControlRig& rig) {
                      rig.serial->FailNext("Input", RuntimeFailure(8020, "Read failed"));
                      rig.line.Deliver(Hex("01"));
                    },
                    "8020 @ OnComm"}),
    [](const auto& info) { return info.param.name; });

struct RefusedSend {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string title;
};

void PrintTo(const RefusedSend& c, std::ostream* os) {
  *os << c.name;
}

class RawSendLimits : public ::testing::TestWithParam<RefusedSend> {};

TEST_P(RawSendLimits, AreRefusedWithTheTrapAndLeaveTheControlAsItWas) {
  ControlRig rig;
  rig.OpenWithTimeout(kTimeoutMs);
  const std::int32_t first = rig.control->DirectSendData({0x07});
  rig.line.Deliver(Hex("07"));
  rig.loop.RunPending();
  rig.events.events.clear();

  EXPECT_EQ(rig.control->DirectSendData(HostArray<std::uint8_t>(GetParam().bytes)), 0);
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, GetParam().title);
  EXPECT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_EQ(rig.Peer().LastQuery(), Hex("07"));
  EXPECT_EQ(rig.control->DirectSendData({0x08}), first + 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, RawSendLimits,
                         ::testing::Values(RefusedSend{"Empty", {}, "9 @ SendQuery"},
                                           RefusedSend{"LongerThanACountHolds",
                                                       std::vector<std::uint8_t>(32768, 0x55),
                                                       "6 @ SendQuery"}),
                         [](const auto& info) { return info.param.name; });

TEST(RawSendLimits, TheLongestCountableFrameGoesOutWhole) {
  ControlRig rig;
  rig.OpenWithTimeout(kTimeoutMs);
  const std::vector<std::uint8_t> longest(32767, 0xA5);
  EXPECT_NE(rig.control->DirectSendData(HostArray<std::uint8_t>(longest)), 0);
  ASSERT_EQ(rig.serial->outputs.size(), 1u);
  EXPECT_EQ(rig.serial->outputs[0], longest);
  EXPECT_THAT(rig.desktop.boxes, IsEmpty());
}

// A line that streams without end while a raw query waits: every byte is delivered, in pieces a
// count can hold, and nothing is lost between them.
TEST(Floods, ARawReplyLongerThanACountIsDeliveredInPiecesThatAddUp) {
  ControlRig rig;
  rig.OpenWithTimeout(kTimeoutMs);
  ASSERT_NE(rig.control->DirectSendData({0x01}), 0);
  rig.line.Deliver(std::vector<std::uint8_t>(40000, 0x33));
  rig.loop.RunPending();
  std::size_t total = 0;
  for (const auto& e : rig.events.events) {
    ASSERT_EQ(e.id, kDirect);
    ASSERT_LE(e.count, 32767);
    EXPECT_EQ(static_cast<std::size_t>(e.count), e.data.size());
    total += e.data.size();
  }
  EXPECT_EQ(total, 40000u);
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
