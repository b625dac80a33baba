/*
 * Checks when LoopTimer calls its handler, with a fake loop as the clock. A test sets Interval and
 * Enabled, moves the clock with Advance, and compares the recorded firing times with those
 * expected. The handler runs from the loop and not from inside a setter, so nothing fires until
 * the loop is advanced. Setting either property on a running timer starts its count afresh.
 */
#include "tolvane/platform/port/LoopTimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "support/Failure.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::port {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tolvane::testing::FailureOf;

// The timer on the fake loop's clock; fired holds when it fired, in ms since the clock started.
struct LoopTimerTest : ::testing::Test {
  fake::FakeLoop loop;
  // Declared after loop because it is built on it; members are destroyed in reverse order, so the
  // timer goes first.
  LoopTimer timer{loop};
  std::vector<long> fired;
  std::thread::id loopThread = std::this_thread::get_id();

  void SetUp() override {
    timer.OnTimer([this] {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      fired.push_back(Ms());
    });
  }
  long Ms() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(loop.Now().time_since_epoch())
            .count());
  }
};

TEST_F(LoopTimerTest, FiresEveryIntervalWhileEnabledAndStopsWhenDisabled) {
  timer.Interval(10);
  timer.Enabled(true);
  EXPECT_THAT(fired, IsEmpty());  // never from inside the call
  loop.RunPending();
  EXPECT_THAT(fired, IsEmpty());
  loop.Advance(25ms);
  EXPECT_THAT(fired, ElementsAre(10, 20));
  timer.Enabled(false);
  EXPECT_FALSE(timer.Enabled());
  loop.Advance(30ms);
  EXPECT_THAT(fired, ElementsAre(10, 20));
}

TEST_F(LoopTimerTest, CountsTheDefaultIntervalUntilOneIsSet) {
  EXPECT_EQ(timer.Interval(), LoopTimer::kDefaultInterval);
  timer.Enabled(true);
  loop.Advance(499ms);
  EXPECT_THAT(fired, IsEmpty());
  loop.Advance(1ms);
  EXPECT_THAT(fired, ElementsAre(500));
}

// The handler set here replaces the one from SetUp. Switching the timer off from inside its own
// handler must prevent the next round: 20 ms would otherwise hold firings at 5, 10, 15 and 20.
TEST_F(LoopTimerTest, HandlerThatDisablesItMakesAOneShot) {
  timer.OnTimer([this] {
    timer.Enabled(false);
    fired.push_back(Ms());
  });
  timer.Interval(5);
  timer.Enabled(true);
  loop.Advance(20ms);
  EXPECT_THAT(fired, ElementsAre(5));
}

TEST_F(LoopTimerTest, EnablingOrChangingTheIntervalRestartsTheCount) {
  timer.Interval(40);
  timer.Enabled(true);
  loop.Advance(20ms);
  timer.Enabled(true);  // restarts at 20
  loop.Advance(39ms);
  EXPECT_THAT(fired, IsEmpty());
  loop.Advance(1ms);
  // Counted from the restart at 20, 40 ms end at 60; without the restart the timer would have
  // fired at 40.
  EXPECT_THAT(fired, ElementsAre(60));

  timer.Enabled(true);
  loop.Advance(10ms);
  timer.Interval(30);  // restarts at 70
  loop.Advance(29ms);
  EXPECT_THAT(fired, ElementsAre(60));
  loop.Advance(1ms);
  EXPECT_THAT(fired, ElementsAre(60, 100));
}

TEST_F(LoopTimerTest, ZeroNeverFiresAndNegativeIsRefused) {
  EXPECT_EQ(FailureOf([&] { timer.Interval(-1); }), kInvalidPropertyValue);
  EXPECT_EQ(timer.Interval(), LoopTimer::kDefaultInterval);  // the refused write changed nothing
  timer.Interval(0);
  timer.Enabled(true);
  loop.Advance(100000ms);
  EXPECT_THAT(fired, IsEmpty());
  EXPECT_TRUE(timer.Enabled());
  EXPECT_FALSE(loop.NextDue());  // nothing is counting

  timer.Interval(25);
  EXPECT_EQ(FailureOf([&] { timer.Interval(-1); }), kInvalidPropertyValue);
  EXPECT_EQ(timer.Interval(), 25);
  EXPECT_TRUE(timer.Enabled());
  loop.Advance(25ms);  // the refused write did not stop the running count
  // The clock stood at 100000 when Interval(25) was set. The timer was still enabled, so that
  // write alone started the count, with no second Enabled(true).
  EXPECT_THAT(fired, ElementsAre(100025));
}

// The loop outlives the timer here, so the destructor has to withdraw the pending call; otherwise
// the loop would still have something due after the block.
TEST(LoopTimerLifetimeTest, DestroyedTimerNeverFires) {
  fake::FakeLoop loop;
  bool fired = false;
  {
    LoopTimer timer(loop);
    timer.OnTimer([&] { fired = true; });
    timer.Interval(1);
    timer.Enabled(true);
  }
  EXPECT_FALSE(loop.NextDue());
  loop.Advance(10ms);
  EXPECT_FALSE(fired);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::port
