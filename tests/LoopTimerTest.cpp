#include "tolvane/platform/posix/LoopTimer.h"

#include <gtest/gtest.h>

#include <thread>

#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::posix {
namespace {

using namespace std::chrono_literals;

struct LoopTimerTest : ::testing::Test {
  PollLoop loop;
  LoopTimer timer{loop};
  std::vector<PollLoop::Clock::time_point> fired;

  void SetUp() override {
    timer.OnTimer([this] {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      fired.push_back(loop.Now());
    });
  }
  bool RunUntilFired(std::size_t times) {
    return loop.RunUntil([&] { return fired.size() >= times; }, loop.Now() + 5s);
  }
  std::thread::id loopThread = std::this_thread::get_id();
};

TEST_F(LoopTimerTest, FiresEveryIntervalWhileEnabledAndStopsWhenDisabled) {
  timer.Interval(10);
  const auto start = loop.Now();
  timer.Enabled(true);
  EXPECT_TRUE(fired.empty());  // never from inside the call
  ASSERT_TRUE(RunUntilFired(2));
  EXPECT_GE(fired[0] - start, 10ms);
  EXPECT_GE(fired[1] - start, 20ms);
  timer.Enabled(false);
  EXPECT_FALSE(timer.Enabled());
  loop.RunFor(30ms);
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(LoopTimerTest, HandlerThatDisablesItMakesAOneShot) {
  timer.OnTimer([this] {
    timer.Enabled(false);
    fired.push_back(loop.Now());
  });
  timer.Interval(5);
  timer.Enabled(true);
  ASSERT_TRUE(RunUntilFired(1));
  loop.RunFor(20ms);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(LoopTimerTest, EnablingOrChangingTheIntervalRestartsTheCount) {
  timer.Interval(40);
  timer.Enabled(true);
  loop.RunFor(20ms);
  const auto restarted = loop.Now();
  timer.Enabled(true);
  ASSERT_TRUE(RunUntilFired(1));
  EXPECT_GE(fired[0] - restarted, 40ms);

  timer.Enabled(true);
  loop.RunFor(10ms);
  const auto changed = loop.Now();
  timer.Interval(30);
  ASSERT_TRUE(RunUntilFired(2));
  EXPECT_GE(fired[1] - changed, 30ms);
}

TEST_F(LoopTimerTest, ZeroNeverFiresAndNegativeIsRefused) {
  timer.Interval(0);
  timer.Enabled(true);
  loop.RunFor(20ms);
  EXPECT_TRUE(fired.empty());
  EXPECT_TRUE(timer.Enabled());

  timer.Interval(25);
  try {
    timer.Interval(-1);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), 380);
  }
  EXPECT_EQ(timer.Interval(), 25);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(RunUntilFired(1));  // the refused write did not stop the running count
}

TEST(LoopTimerLifetimeTest, DestroyedTimerNeverFires) {
  PollLoop loop;
  bool fired = false;
  {
    LoopTimer timer(loop);
    timer.OnTimer([&] { fired = true; });
    timer.Interval(1);
    timer.Enabled(true);
  }
  loop.RunFor(10ms);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace tolvane::posix
