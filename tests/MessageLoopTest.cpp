#include "platform/posix/MessageLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

namespace tolvane::posix {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;

bool RunUntilTrue(MessageLoop& loop, const std::function<bool()>& condition) {
  return loop.RunUntil(condition, MessageLoop::Clock::now() + kBound);
}

TEST(MessageLoopTest, PostedWorkAndTimersRunInOrder) {
  MessageLoop loop;
  std::vector<std::string> ran;
  const auto now = loop.Now();
  // Set out of order; equal due times keep the order they were set in.
  loop.At(now + 2ms, [&] { ran.push_back("t2"); });
  loop.At(now + 1ms, [&] { ran.push_back("t1a"); });
  loop.At(now + 1ms, [&] { ran.push_back("t1b"); });
  loop.Post([&] { ran.push_back("p1"); });
  loop.Post([&] { ran.push_back("p2"); });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return ran.size() == 5; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "t1a", "t1b", "t2"}));
}

TEST(MessageLoopTest, CancelledTimerNeverRunsAndTimerMayRearmItself) {
  MessageLoop loop;
  bool cancelledRan = false;
  int rearmed = 0;
  const auto cancelled = loop.After(0ms, [&] { cancelledRan = true; });
  loop.Cancel(cancelled);
  loop.Cancel(cancelled);  // twice is harmless
  std::function<void()> again = [&] {
    if (++rearmed < 3) loop.After(0ms, again);
  };
  loop.After(0ms, again);
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return rearmed == 3; }));
  loop.RunOnce(0ms);
  EXPECT_FALSE(cancelledRan);
}

TEST(MessageLoopTest, PostFromAnotherThreadWakesAWaitingLoop) {
  MessageLoop loop;
  std::vector<int> got;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.Post([&got, i] { got.push_back(i); });
  });
  // No timer is set: only the wake-up can end the wait before the bound.
  const bool all = RunUntilTrue(loop, [&] { return got.size() == 100; });
  poster.join();
  ASSERT_TRUE(all);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(MessageLoopTest, StopFromAnotherThreadEndsRun) {
  MessageLoop loop;
  bool posted = false;
  std::thread stopper([&] {
    loop.Post([&] { posted = true; });
    loop.Stop();
  });
  loop.Run();
  stopper.join();
  // Run may end before or after the posted work; the work is never lost.
  RunUntilTrue(loop, [&] { return posted; });
  EXPECT_TRUE(posted);
}

TEST(MessageLoopTest, ConditionIsCheckedAfterEveryHandler) {
  MessageLoop loop;
  int ran = 0;
  for (int i = 0; i < 5; ++i) loop.Post([&] { ++ran; });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return ran == 2; }));
  EXPECT_EQ(ran, 2);  // the rest wait for the next run
  EXPECT_FALSE(loop.RunUntil([] { return false; }, loop.Now() + 1ms));
  EXPECT_EQ(ran, 5);
}

TEST(MessageLoopTest, RunUntilTakesEachAnswerOfTheConditionOnce) {
  // A condition that consumes what it sees (as reading a line does) must not be asked again
  // after it said yes.
  MessageLoop loop;
  int items = 0;
  loop.Post([&] { ++items; });
  int taken = 0;
  EXPECT_TRUE(RunUntilTrue(loop, [&] {
    if (items == 0) return false;
    --items;
    ++taken;
    return true;
  }));
  EXPECT_EQ(taken, 1);
}

struct MessageLoopWatchTest : ::testing::Test {
  MessageLoop loop;
  tolvane::testing::Pty line;
  int slave = -1;
  void SetUp() override {
    slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
  }
  void TearDown() override {
    if (slave >= 0) ::close(slave);
  }
};

TEST_F(MessageLoopWatchTest, WatchSeesReadableAndUnwatchInsideHandlerStopsIt) {
  int calls = 0;
  MessageLoop::Id id = 0;
  id = loop.Watch(slave, POLLIN, [&](short revents) {
    ++calls;
    EXPECT_TRUE(revents & POLLIN);
    loop.Unwatch(id);  // the byte stays unread: a live watch would fire again
  });
  line.Write({0x42});
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return calls > 0; }));
  loop.RunFor(20ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(MessageLoopWatchTest, HandlerMayUnwatchAnotherWatchDueInTheSameTurn) {
  line.Write({0x01});
  MessageLoop::Id first = 0, second = 0;
  int firstCalls = 0, secondCalls = 0;
  // Both watch the same readable descriptor; whichever runs first removes the other.
  first = loop.Watch(slave, POLLIN, [&](short) {
    ++firstCalls;
    loop.Unwatch(second);
    loop.Unwatch(first);
  });
  second = loop.Watch(slave, POLLIN, [&](short) {
    ++secondCalls;
    loop.Unwatch(first);
    loop.Unwatch(second);
  });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return firstCalls + secondCalls > 0; }));
  loop.RunFor(20ms);
  EXPECT_EQ(firstCalls + secondCalls, 1);
}

TEST_F(MessageLoopWatchTest, ChangeWatchSwitchesTheEventsWatched) {
  short seen = 0;
  const auto id = loop.Watch(slave, POLLIN, [&](short revents) { seen = revents; });
  loop.RunFor(5ms);
  EXPECT_EQ(seen, 0);  // nothing to read yet
  loop.ChangeWatch(id, POLLOUT);
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return seen != 0; }));
  EXPECT_TRUE(seen & POLLOUT);
  loop.Unwatch(id);
}

TEST_F(MessageLoopWatchTest, ClosedDescriptorIsDroppedInsteadOfSpinning) {
  int calls = 0;
  loop.Watch(slave, POLLIN, [&](short revents) {
    ++calls;
    EXPECT_TRUE(revents & POLLNVAL);
  });
  ::close(slave);
  slave = -1;
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return calls > 0; }));
  loop.RunFor(20ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tolvane::posix
