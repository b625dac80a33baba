// The EventLoop contract (tolvane/platform/EventLoop.h) as one test suite, run against every
// implementation. An implementation's test file gives a driver and instantiates the suite:
//
//   #include "support/LoopContract.h"
//   class MyDriver : public tolvane::testing::LoopDriver { ... };
//   INSTANTIATE_TEST_SUITE_P(MyLoop, EventLoopContract,
//                            ::testing::Values(tolvane::testing::LoopDriverMaker{
//                                "MyLoop", [] { return std::make_unique<MyDriver>(); }}),
//                            tolvane::testing::LoopDriverName);
//
// The suite's tests are defined in this header: include it in one file per test program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::testing {

// What the suite needs of a loop besides the interface: a way to run it, and descriptors it can
// make ready. The driver owns the loop and every descriptor it made.
class LoopDriver {
 public:
  virtual ~LoopDriver() = default;

  virtual EventLoop& Loop() = 0;
  // Runs the loop until condition() holds, asked at least after every turn, or until `bound` has
  // passed on the loop's clock (a driver of a manual clock moves it on; while nothing is due it
  // waits in real time for posts from other threads). Whether the condition held. What a
  // handler threw leaves here, as a std::exception with the handler's message; the next call
  // runs the loop on.
  virtual bool RunUntil(const std::function<bool()>& condition,
                        EventLoop::Clock::duration bound) = 0;

  // A new open descriptor, ready for writing and not for reading (a socket, say).
  virtual int NewDescriptor() = 0;
  // Data waits to be read on fd, until Drain(fd) takes it.
  virtual void MakeReadable(int fd) = 0;
  virtual void Drain(int fd) = 0;
  // The far end of fd goes away for good.
  virtual void HangUp(int fd) = 0;
  // Whether the loop tells a hang-up from plain readability (kHangUp); the contract asks it only
  // where the loop can tell.
  virtual bool TellsHangUp() const { return true; }
};

struct LoopDriverMaker {
  std::string name;
  std::function<std::unique_ptr<LoopDriver>()> make;
};

inline std::string LoopDriverName(const ::testing::TestParamInfo<LoopDriverMaker>& info) {
  return info.param.name;
}

class EventLoopContract : public ::testing::TestWithParam<LoopDriverMaker> {
 protected:
  static constexpr std::chrono::seconds kBound{5};
  // How long a test lets the loop run to see that something does not happen.
  static constexpr std::chrono::milliseconds kQuiet{20};
  static constexpr unsigned kReadable = EventLoop::kReadable;
  static constexpr unsigned kWritable = EventLoop::kWritable;
  static constexpr unsigned kHangUp = EventLoop::kHangUp;

  void SetUp() override {
    driver_ = GetParam().make();
    loop = &driver_->Loop();
  }
  void TearDown() override { driver_.reset(); }

  bool RunUntil(const std::function<bool()>& condition) {
    return driver_->RunUntil(condition, kBound);
  }
  // Runs the loop for a while with nothing to wait for.
  void RunQuietly() {
    driver_->RunUntil([] { return false; }, kQuiet);
  }
  LoopDriver& Driver() { return *driver_; }
  // Runs the loop until condition() holds, again after each run that a handler's exception
  // ended (a bounded number of times); what the runs threw, in order.
  std::vector<std::string> RunThroughFailures(const std::function<bool()>& condition) {
    std::vector<std::string> failures;
    for (int run = 0; run < 20; ++run) {
      try {
        RunUntil(condition);
        break;
      } catch (const std::exception& failure) {
        failures.emplace_back(failure.what());
      }
    }
    return failures;
  }

  EventLoop* loop = nullptr;

 private:
  std::unique_ptr<LoopDriver> driver_;
};

TEST_P(EventLoopContract, NothingRunsFromInsideACallIntoTheLoop) {
  const int fd = Driver().NewDescriptor();
  int ran = 0;
  loop->Post([&] { ++ran; });
  loop->At(loop->Now() - std::chrono::seconds(1), [&] { ++ran; });
  loop->After(std::chrono::seconds(0), [&] { ++ran; });
  EventLoop::Id watch = 0;
  watch = loop->Watch(fd, kWritable, [&](unsigned) {
    ++ran;
    loop->Unwatch(watch);
  });
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(RunUntil([&] { return ran == 4; }));
}

TEST_P(EventLoopContract, PostedWorkRunsInOrderAfterTheHandlerRunningNow) {
  std::vector<std::string> ran;
  loop->Post([&] {
    ran.push_back("p1");
    loop->Post([&] { ran.push_back("p1's"); });
    EXPECT_EQ(ran.back(), "p1");  // not from inside Post
    ran.push_back("p1 end");
  });
  loop->Post([&] { ran.push_back("p2"); });
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p1 end", "p2", "p1's"}));
}

TEST_P(EventLoopContract, PostFromAnotherThreadWakesAWaitingLoop) {
  std::vector<int> got;
  const auto loopThread = std::this_thread::get_id();
  bool onLoopThread = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      loop->Post([&got, &onLoopThread, loopThread, i] {
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        got.push_back(i);
      });
    }
  });
  // No timer is set: only the wake-up can end the wait before the bound.
  const bool all = RunUntil([&] { return got.size() == 100; });
  poster.join();
  ASSERT_TRUE(all);
  EXPECT_TRUE(onLoopThread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST_P(EventLoopContract, TimersRunInDueOrderNeverEarlyTiesInTheOrderSet) {
  std::vector<std::string> ran;
  bool early = false;
  const auto now = loop->Now();
  const auto at = [&](std::chrono::milliseconds delay, std::string name) {
    loop->At(now + delay, [this, &ran, &early, due = now + delay, name] {
      early = early || loop->Now() < due;
      ran.push_back(name);
    });
  };
  // Set out of order; equal due times keep the order they were set in.
  at(std::chrono::milliseconds(2), "t2");
  at(std::chrono::milliseconds(1), "t1a");
  at(std::chrono::milliseconds(1), "t1b");
  loop->Post([&] { ran.push_back("p1"); });
  loop->Post([&] { ran.push_back("p2"); });
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 5; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"p1", "p2", "t1a", "t1b", "t2"}));
  EXPECT_FALSE(early);
}

TEST_P(EventLoopContract, ADueTimeAlreadyPastRunsAtTheNextTurn) {
  std::vector<std::string> ran;
  loop->At(loop->Now() - std::chrono::hours(1), [&] { ran.push_back("an hour ago"); });
  loop->After(std::chrono::milliseconds(-5), [&] { ran.push_back("5 ms ago"); });
  // The earlier due time runs first, wherever it was set.
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"an hour ago", "5 ms ago"}));
}

TEST_P(EventLoopContract, CancelledTimerNeverRunsAndTimerMayRearmItself) {
  bool cancelledRan = false;
  int rearmed = 0;
  const auto cancelled = loop->After(std::chrono::seconds(0), [&] { cancelledRan = true; });
  loop->Cancel(cancelled);
  loop->Cancel(cancelled);  // twice is harmless
  std::function<void()> again = [&] {
    if (++rearmed < 3) loop->After(std::chrono::seconds(0), again);
  };
  loop->After(std::chrono::seconds(0), again);
  ASSERT_TRUE(RunUntil([&] { return rearmed == 3; }));
  RunQuietly();
  EXPECT_FALSE(cancelledRan);
}

TEST_P(EventLoopContract, HandlersMayCancelTimersDueWithThemTheirOwnIncluded) {
  const auto due = loop->Now() + std::chrono::milliseconds(1);
  std::vector<std::string> ran;
  EventLoop::Id second = 0, own = 0;
  loop->At(due, [&] {
    ran.push_back("first");
    loop->Cancel(second);
  });
  second = loop->At(due, [&] { ran.push_back("second"); });
  own = loop->At(due, [&] {
    ran.push_back("own");
    loop->Cancel(own);  // already running: nothing to cancel
  });
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 2; }));
  RunQuietly();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "own"}));
}

TEST_P(EventLoopContract, ReadinessIsALevelReportedUntilItEnds) {
  const int fd = Driver().NewDescriptor();
  Driver().MakeReadable(fd);
  int calls = 0;
  unsigned seen = 0;
  const auto watch = loop->Watch(fd, kReadable, [&](unsigned ready) {
    seen |= ready;
    if (++calls == 3) Driver().Drain(fd);  // readable on every turn until then
  });
  ASSERT_TRUE(RunUntil([&] { return calls >= 3; }));
  RunQuietly();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(seen, kReadable);
  loop->Unwatch(watch);
}

TEST_P(EventLoopContract, UnwatchInsideItsOwnHandlerStopsIt) {
  const int fd = Driver().NewDescriptor();
  Driver().MakeReadable(fd);
  int calls = 0;
  EventLoop::Id watch = 0;
  watch = loop->Watch(fd, kReadable, [&](unsigned) {
    ++calls;
    loop->Unwatch(watch);  // the data stays: a live watch would run again
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  RunQuietly();
  EXPECT_EQ(calls, 1);
}

TEST_P(EventLoopContract, HandlerMayUnwatchAnotherWatchDueInTheSameTurn) {
  const int fd = Driver().NewDescriptor();
  Driver().MakeReadable(fd);
  EventLoop::Id first = 0, second = 0;
  int firstCalls = 0, secondCalls = 0;
  // Both watch the same readable descriptor; whichever runs first removes the other.
  first = loop->Watch(fd, kReadable, [&](unsigned) {
    ++firstCalls;
    loop->Unwatch(second);
    loop->Unwatch(first);
  });
  second = loop->Watch(fd, kReadable, [&](unsigned) {
    ++secondCalls;
    loop->Unwatch(first);
    loop->Unwatch(second);
  });
  ASSERT_TRUE(RunUntil([&] { return firstCalls + secondCalls > 0; }));
  RunQuietly();
  EXPECT_EQ(firstCalls + secondCalls, 1);
}

TEST_P(EventLoopContract, ChangeWatchFromAHandlerTakesEffectByTheNextTurn) {
  // The descriptor stays writable and never readable.
  const int fd = Driver().NewDescriptor();
  unsigned seen = 0;
  int calls = 0;
  EventLoop::Id watch = 0;
  watch = loop->Watch(fd, kReadable, [&](unsigned ready) {
    seen = ready;
    ++calls;
    loop->ChangeWatch(watch, kReadable);  // from inside: back to what never comes
  });
  RunQuietly();
  EXPECT_EQ(calls, 0);  // nothing to read
  loop->Post([&] { loop->ChangeWatch(watch, kWritable); });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  EXPECT_TRUE(seen & kWritable);
  RunQuietly();
  EXPECT_EQ(calls, 1);
  loop->Unwatch(watch);
}

TEST_P(EventLoopContract, AHangUpIsReportedAndAlsoAsReadable) {
  const int fd = Driver().NewDescriptor();
  unsigned seen = 0;
  EventLoop::Id watch = 0;
  watch = loop->Watch(fd, kReadable, [&](unsigned ready) {
    seen = ready;
    loop->Unwatch(watch);  // a hang-up lasts: the watch would run on every turn
  });
  RunQuietly();
  EXPECT_EQ(seen, 0u);
  Driver().HangUp(fd);
  ASSERT_TRUE(RunUntil([&] { return seen != 0; }));
  EXPECT_TRUE(seen & kReadable);
  if (Driver().TellsHangUp()) {
    EXPECT_TRUE(seen & kHangUp);
  }
}

TEST_P(EventLoopContract, IdsAreNeverZeroNorReusedAndUnknownIdsAreIgnored) {
  const int fd = Driver().NewDescriptor();
  std::set<EventLoop::Id> ids;
  int ran = 0;
  for (int i = 0; i < 20; ++i) {
    const auto timer = loop->After(std::chrono::seconds(0), [&] { ++ran; });
    const auto watch = loop->Watch(fd, 0, [](unsigned) {});
    ids.insert(timer);
    ids.insert(watch);
    loop->Cancel(timer);
    loop->Unwatch(watch);
  }
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.count(0), 0u);
  for (const EventLoop::Id unknown : {EventLoop::Id{0}, *ids.rbegin() + 1000}) {
    loop->Cancel(unknown);
    loop->Unwatch(unknown);
    loop->ChangeWatch(unknown, kWritable);
  }
  loop->Post([&] { ++ran; });
  ASSERT_TRUE(RunUntil([&] { return ran == 1; }));
}

TEST_P(EventLoopContract, AHandlerThatThrowsEndsTheRunAndTheRestRunsOnceInItsOrder) {
  std::vector<std::string> posts, timers;
  const auto post = [&](std::string name, bool throws) {
    loop->Post([&posts, name, throws] {
      posts.push_back(name);
      if (throws) throw std::runtime_error(name);
    });
  };
  post("p1", false);
  post("p2", true);
  post("p3", false);
  post("p4", true);
  post("p5", false);
  const auto due = loop->Now() + std::chrono::milliseconds(1);
  EventLoop::Id thrower = 0;
  thrower = loop->At(due, [&] {
    timers.push_back("t1");
    throw std::runtime_error("t1");
  });
  loop->At(due, [&] {
    timers.push_back("t2");
    loop->Cancel(thrower);  // it ran and is gone: nothing to cancel
  });
  loop->At(due, [&] { timers.push_back("t3"); });

  const auto all = [&] { return posts.size() == 5 && timers.size() == 3; };
  const std::vector<std::string> failures = RunThroughFailures(all);
  ASSERT_TRUE(all());
  RunQuietly();
  // Each ran once, in its order, and each exception reached the code that ran the loop.
  EXPECT_EQ(posts, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));
  EXPECT_EQ(timers, (std::vector<std::string>{"t1", "t2", "t3"}));
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(std::multiset<std::string>(failures.begin(), failures.end()),
            (std::multiset<std::string>{"p2", "p4", "t1"}));
  EXPECT_LT(std::find(failures.begin(), failures.end(), "p2"),
            std::find(failures.begin(), failures.end(), "p4"));

  bool after = false;
  loop->Post([&] { after = true; });
  EXPECT_TRUE(RunUntil([&] { return after; }));
}

TEST_P(EventLoopContract, AWatchWhoseHandlerThrewStaysAsTheHandlerLeftIt) {
  const int fd = Driver().NewDescriptor();
  Driver().MakeReadable(fd);
  int firstCalls = 0, secondCalls = 0;
  EventLoop::Id first = 0, second = 0;
  // Still watched after it threw: it runs again while the data waits.
  first = loop->Watch(fd, kReadable, [&](unsigned) {
    if (++firstCalls == 1) throw std::runtime_error("first");
    loop->Unwatch(first);
  });
  // Unwatched before it threw: it never runs again, and what it holds is let go.
  auto held = std::make_shared<int>(0);
  second = loop->Watch(fd, kReadable, [&, held](unsigned) {
    ++secondCalls;
    loop->Unwatch(second);
    throw std::runtime_error("second");
  });
  const auto done = [&] { return firstCalls == 2 && secondCalls == 1; };
  const std::vector<std::string> failures = RunThroughFailures(done);
  ASSERT_TRUE(done());
  RunQuietly();
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(secondCalls, 1);
  // Their order is the loop's (Qt's notifiers have their own).
  EXPECT_EQ(std::multiset<std::string>(failures.begin(), failures.end()),
            (std::multiset<std::string>{"first", "second"}));
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace tolvane::testing
