// The rules of the fakes that other tests rely on: when the scripted line under the real port
// core notifies, what the serial recorder keeps, how the manual clock orders timers, what the
// recording timer records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingTimer.h"
#include "platform/fake/ScriptedLine.h"
#include "support/Failure.h"
#include "support/Hex.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::fake {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tolvane::testing::FailureOf;
using tolvane::testing::Hex;
using namespace std::chrono_literals;

// Times on the fake clock as milliseconds since it started.
EventLoop::TimePoint At(int ms) {
  // Counts from the clock's epoch, which is where a new FakeLoop starts: after advances of 29 ms
  // and 1 ms its Now() reads 30 ms here.
  return EventLoop::TimePoint{} + std::chrono::milliseconds(ms);
}
std::int64_t MsOf(EventLoop::TimePoint at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}
std::string Ms(const FakeLoop& loop) {
  return std::to_string(MsOf(loop.Now()));
}

class FakeSerialNotices : public ::testing::Test {
 protected:
  // The handler is in place before the port opens, and no threshold is set, so a test starts at
  // threshold 0 and must raise it to get receive notices.
  FakeSerialNotices() {
    serial.OnComm([this] {
      notices.push_back(serial.CommEvent());
      // Input() takes all the bytes waiting, so each entry of taken is what had gathered by one
      // notice. With readOnNotice off the bytes stay in the port.
      if (readOnNotice) taken.push_back(serial.Input());
    });
    serial.PortOpen(true);
  }
  // Declaration order matters: the line holds on to the loop and the port to the line, so each is
  // built after what it uses and destroyed before it.
  FakeLoop loop;
  ScriptedLine line{loop};
  FakeSerial serial{line};
  std::vector<std::int16_t> notices;
  std::vector<ByteBuffer> taken;
  bool readOnNotice = true;
};

TEST_F(FakeSerialNotices, ReceiveNoticeOnceTheThresholdIsReachedNeverAtZero) {
  line.Deliver(Hex("01 02 03"));
  loop.RunPending();
  EXPECT_THAT(notices, IsEmpty());  // threshold 0: bytes wait silently
  // Three bytes already wait. The fourth still falls short of 5; the next two make six, and a
  // single notice hands over all six.
  serial.RThreshold(5);
  line.Deliver(Hex("04"));
  loop.RunPending();
  EXPECT_THAT(notices, IsEmpty());
  line.Deliver(Hex("05 06"));
  EXPECT_THAT(notices, IsEmpty());  // never from inside a call
  loop.RunPending();
  EXPECT_THAT(notices, ElementsAre(kCommEventReceive));
  EXPECT_THAT(taken, ElementsAre(Hex("01 02 03 04 05 06")));
}

// Two deliveries before the loop runs give one notice carrying both bytes. The third comes after
// that notice has run, so it gets its own.
TEST_F(FakeSerialNotices, BytesArrivingWhileANoticeIsPendingJoinIt) {
  serial.RThreshold(1);
  line.Deliver(Hex("01"));
  line.Deliver(Hex("02"));
  loop.RunPending();
  line.Deliver(Hex("03"));
  loop.RunPending();
  EXPECT_THAT(taken, ElementsAre(Hex("01 02"), Hex("03")));
}

TEST_F(FakeSerialNotices, LineEventsCarryTheirCodeInOrder) {
  serial.RThreshold(1);
  readOnNotice = false;
  line.RaiseEvent(kCommErrorFrame);
  line.Deliver(Hex("01"));
  line.RaiseEvent(8);
  loop.RunPending();
  EXPECT_THAT(notices, ElementsAre(kCommErrorFrame, kCommEventReceive, 8));
}

TEST_F(FakeSerialNotices, ClosingDropsWaitingBytesAndPendingNotices) {
  serial.RThreshold(1);
  line.Deliver(Hex("01"));
  // One round only: RunPending() would go on to run the posted notice, and closing would then have
  // nothing pending to drop.
  loop.RunRound();  // read, its notice posted
  serial.PortOpen(false);
  loop.RunPending();
  EXPECT_THAT(notices, IsEmpty());
  line.Deliver(Hex("02"));  // a closed port receives nothing
  serial.PortOpen(true);
  loop.RunPending();
  EXPECT_THAT(serial.Waiting(), IsEmpty());
}

// FailureOf gives the number of the error thrown, or 0 when the call succeeds. Refused calls leave
// no trace in the recorder: the second PortOpen(true), the failed Output of 01 and the bad
// settings string are all absent from its lists.
TEST(FakeSerial, RecordsWhatTheCoreAcceptedAndFailsOnceWhenTold) {
  FakeLoop loop;
  ScriptedLine line(loop);
  FakeSerial serial(line);
  EXPECT_EQ(FailureOf([&] { serial.Output(Hex("01")); }), kPortNotOpen);
  EXPECT_EQ(FailureOf([&] { serial.Input(); }), kPortNotOpen);
  serial.PortOpen(true);
  EXPECT_EQ(FailureOf([&] { serial.PortOpen(true); }), kPortAlreadyOpen);
  serial.FailNext("Output", RuntimeFailure(8020, "Write failed"));
  EXPECT_EQ(FailureOf([&] { serial.Output(Hex("01")); }), 8020);
  EXPECT_EQ(FailureOf([&] { serial.Output(Hex("02")); }), 0);  // once only
  EXPECT_THAT(serial.outputs, ElementsAre(Hex("02")));
  EXPECT_EQ(line.Sent(), Hex("02"));  // and the core wrote it to the line
  EXPECT_THAT(serial.portOpenWrites, ElementsAre(true));
  EXPECT_EQ(FailureOf([&] { serial.Settings("9600,X,8,1"); }), kInvalidPropertyValue);
  EXPECT_THAT(serial.settings, IsEmpty());
}

// A callback sees its own due time, not the target of the advance: during Advance(29ms) the first
// timer reads 10, and what it posts runs before the clock moves on. Timers due together, b and c
// at 30, run in the order they were added.
TEST(FakeLoop, RunsTimersAtTheirDueTimeInOrderWithWhatTheyPost) {
  FakeLoop loop;
  std::vector<std::string> ran;
  loop.At(At(30), [&] { ran.push_back("b@" + Ms(loop)); });
  loop.At(At(10), [&] {
    ran.push_back("a@" + Ms(loop));
    loop.Post([&] { ran.push_back("posted@" + Ms(loop)); });
  });
  loop.At(At(30), [&] { ran.push_back("c@" + Ms(loop)); });
  const auto cancelled = loop.At(At(20), [&] { ran.push_back("cancelled"); });
  loop.Cancel(cancelled);
  loop.Advance(29ms);
  EXPECT_THAT(ran, ElementsAre("a@10", "posted@10"));
  loop.Advance(1ms);
  EXPECT_THAT(ran, ElementsAre("a@10", "posted@10", "b@30", "c@30"));
  EXPECT_EQ(Ms(loop), "30");
}

// Both kinds of refusal, the inner timer's for -1 and the scripted one for 20, stay out of
// intervalWrites, so only 100 is recorded.
TEST(RecordingTimer, RecordsAcceptedWritesFailsWhenToldAndPassesEverythingOn) {
  FakeLoop loop;
  RecordingTimer timer(std::make_unique<port::LoopTimer>(loop));
  std::vector<std::int64_t> fired;
  timer.OnTimer([&] { fired.push_back(MsOf(loop.Now())); });
  EXPECT_EQ(FailureOf([&] { timer.Interval(-1); }), kInvalidPropertyValue);  // the timer's own
  timer.FailNext("Interval", RuntimeFailure(5, "refused"));
  EXPECT_EQ(FailureOf([&] { timer.Interval(20); }), 5);
  timer.Interval(100);
  EXPECT_THAT(timer.intervalWrites, ElementsAre(100));
  EXPECT_EQ(timer.Interval(), 100);

  timer.FailNext("Enabled", RuntimeFailure(7, "refused"));
  EXPECT_EQ(FailureOf([&] { timer.Enabled(true); }), 7);
  EXPECT_FALSE(timer.Enabled());
  timer.Enabled(true);
  EXPECT_TRUE(timer.Enabled());
  // Enabled at 0 with an interval of 100, the timer fires at 100 and 200; the next firing, at 300,
  // lies beyond the advance.
  loop.Advance(250ms);
  EXPECT_THAT(fired, ElementsAre(100, 200));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::fake
