// What only the epoll loop promises: its running API (which its own handlers may not call), the
// economy of its system calls, how poll readiness becomes the interface's bits (also where epoll
// would answer otherwise), exact timer wake-ups, and that no kind of work starves the others. The
// contract every loop keeps is tested in EventLoopContractTest.
#include "tolvane/platform/posix/EpollLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Pty.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;
constexpr unsigned kReadable = EventLoop::kReadable;
constexpr unsigned kWritable = EventLoop::kWritable;
constexpr unsigned kHangUp = EventLoop::kHangUp;

bool RunUntilTrue(EpollLoop& loop, const std::function<bool()>& condition) {
  return loop.RunUntil(condition, EpollLoop::Clock::now() + kBound);
}

// Whether thread `tid` of this process is inside the loop's wait, as the kernel reports it.
bool InPoll(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) &&
         (number == SYS_epoll_pwait2 || number == SYS_epoll_wait);
}

TEST(PollLoopTest, PostFromAnotherThreadWakesALoopBlockedInPoll) {
  // The loop thread's own posts skip the wake-up; another thread's must not, also when the
  // loop's last turn ran work that thread posted.
  EpollLoop loop;
  std::atomic<pid_t> loopTid{0};
  std::atomic<int> ran{0};
  loop.Post([&] { loopTid = static_cast<pid_t>(::syscall(SYS_gettid)); });
  std::thread poster([&] {
    for (int round = 0; round < 3; ++round) {
      // Bounded wait until the loop sleeps in poll with nothing else to wake it.
      const auto giveUp = std::chrono::steady_clock::now() + kBound;
      while (!(loopTid != 0 && ran == round && InPoll(loopTid)) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      loop.Post([&] { ++ran; });
    }
  });
  const bool woken = RunUntilTrue(loop, [&] { return ran == 3; });
  poster.join();
  EXPECT_TRUE(woken);
}

TEST(PollLoopTest, StopFromAnotherThreadEndsRun) {
  EpollLoop loop;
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

TEST(PollLoopTest, ConditionIsCheckedAfterEveryHandler) {
  EpollLoop loop;
  int ran = 0;
  for (int i = 0; i < 5; ++i) loop.Post([&] { ++ran; });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return ran == 2; }));
  EXPECT_EQ(ran, 2);  // the rest wait for the next run
  EXPECT_FALSE(loop.RunUntil([] { return false; }, loop.Now() + 1ms));
  EXPECT_EQ(ran, 5);
}

TEST(PollLoopTest, RunUntilTakesEachAnswerOfTheConditionOnce) {
  // A condition that consumes what it sees (as reading a line does) must not be asked again
  // after it said yes.
  EpollLoop loop;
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

struct PollLoopWatchTest : ::testing::Test {
  EpollLoop loop;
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

TEST_F(PollLoopWatchTest, ClosedDescriptorIsDroppedInsteadOfSpinning) {
  int calls = 0;
  loop.Watch(slave, kReadable, [&](unsigned ready) {
    ++calls;
    EXPECT_TRUE(ready & kHangUp);
  });
  ::close(slave);
  slave = -1;
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return calls > 0; }));
  loop.RunFor(20ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(PollLoopWatchTest, WatchesOfOneDescriptorAreEachToldOnlyWhatTheyWatchFor) {
  // The kernel watches the descriptor once, for what all its watches want together.
  unsigned readerSaw = 0, writerSaw = 0, bareSaw = 0;
  int writerCalls = 0;
  EpollLoop::Id reader = 0, writer = 0, bare = 0;
  const auto stopAtHangUp = [&](EpollLoop::Id& watch, unsigned& saw) {
    return [&](unsigned ready) {
      saw |= ready;
      if (ready & kHangUp) loop.Unwatch(watch);  // a hang-up lasts
    };
  };
  reader = loop.Watch(slave, kReadable, stopAtHangUp(reader, readerSaw));
  bare = loop.Watch(slave, 0, stopAtHangUp(bare, bareSaw));
  writer = loop.Watch(slave, kWritable, [&](unsigned ready) {
    ++writerCalls;
    writerSaw |= ready;
    if (ready & kHangUp) loop.Unwatch(writer);
  });
  // `slave` is writable and never readable until the far end goes.
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return writerCalls >= 3; }));
  EXPECT_EQ(readerSaw, 0u);
  EXPECT_EQ(bareSaw, 0u);
  EXPECT_EQ(writerSaw, kWritable);

  line.CloseMaster();
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return (readerSaw & bareSaw & writerSaw & kHangUp) != 0; }));
  EXPECT_EQ(readerSaw, kReadable | kHangUp);
  EXPECT_EQ(bareSaw, kHangUp);
  EXPECT_FALSE(writerSaw & kReadable);
}

TEST(PollLoopTest, DescriptorsEpollCannotWatchAreReadyAsPollSaysTheyAre) {
  // Poll finds a regular file or /dev/null always ready; a script read from a file relies on it.
  const int file = ::memfd_create("poll-loop-test", MFD_CLOEXEC);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(null, 0);
  struct Case {
    int fd;
    unsigned interest;
  };
  for (const Case c : {Case{file, kReadable}, Case{file, kWritable},
                       Case{null, kReadable | kWritable}, Case{null, kWritable}}) {
    SCOPED_TRACE(::testing::Message() << "fd " << c.fd << ", interest " << c.interest);
    EpollLoop loop;
    unsigned seen = 0;
    int calls = 0;
    const auto watch = loop.Watch(c.fd, c.interest, [&](unsigned ready) {
      seen |= ready;
      ++calls;
    });
    // Ready on every turn, with no wait.
    ASSERT_TRUE(RunUntilTrue(loop, [&] { return calls == 3; }));
    EXPECT_EQ(seen, c.interest);
    loop.Unwatch(watch);
    calls = 0;
    loop.RunFor(5ms);
    EXPECT_EQ(calls, 0);
  }
  ::close(file);
  ::close(null);
}

TEST(PollLoopTest, ADescriptorClosedBeforeItsUnwatchDoesNotKeepTheLoopBusy) {
  // Closed first and unwatched after, while another descriptor keeps its file open and ready:
  // the kernel's registration outlives the number it was made under.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  const int keeper = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(keeper, 0);
  EpollLoop loop;
  int readCalls = 0, writeCalls = 0;
  const auto reader = loop.Watch(ends[0], kReadable, [&](unsigned) { ++readCalls; });
  const auto writer = loop.Watch(ends[1], kWritable, [&](unsigned) { ++writeCalls; });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return readCalls > 0; }));
  ::close(ends[0]);
  loop.Unwatch(reader);

  // With nothing to wait for, no turn may end before its time.
  loop.ChangeWatch(writer, 0);
  int turns = 0;
  readCalls = 0;
  loop.RunUntil([&] { return ++turns > 1000; }, EpollLoop::Clock::now() + 20ms);
  EXPECT_LT(turns, 10);
  EXPECT_EQ(readCalls, 0);
  // The other watch still works.
  loop.ChangeWatch(writer, kWritable);
  writeCalls = 0;
  EXPECT_TRUE(RunUntilTrue(loop, [&] { return writeCalls > 0; }));
  ::close(ends[1]);
  ::close(keeper);
}

TEST(PollLoopTest, TimersWakeTheLoopExactlyAndTheThreadGetsItsSlackBack) {
  // The kernel would end a wait for a 1 ms timer up to the thread's slack late; the loop's runs
  // take it to 1 ns and give it back, whichever way they end.
  const int before = ::prctl(PR_GET_TIMERSLACK);
  ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 200000UL), 0);
  EpollLoop loop;
  int inside = 0;
  loop.After(1ms, [&] { inside = ::prctl(PR_GET_TIMERSLACK); });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return inside != 0; }));
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK), 200000);

  loop.After(1ms, [&] { throw std::runtime_error("from a timer"); });
  EXPECT_THROW(RunUntilTrue(loop, [] { return false; }), std::runtime_error);
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK), 200000);
  ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before));
}

TEST_F(PollLoopWatchTest, AWatchWhoseHandlerThrewIsReleasedWhenUnwatched) {
  // The exception leaves the loop mid-dispatch; the watch must not stay marked as dispatching,
  // or unwatching it later would keep its handler (and what it holds) alive.
  auto held = std::make_shared<int>(0);
  const EpollLoop::Id watch =
      loop.Watch(slave, kWritable, [held](unsigned) { throw std::runtime_error("from a watch"); });
  EXPECT_THROW(loop.RunOnce(kBound), std::runtime_error);
  loop.Unwatch(watch);
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(PollLoopWatchTest, WhatAHandlerPostsRunsInItsTurnWithoutAnotherWait) {
  // A reply's handler posts its event, and the event the next query: one wait for all of it.
  std::vector<std::string> ran;
  EpollLoop::Id watch = 0;
  watch = loop.Watch(slave, kWritable, [&](unsigned) {
    loop.Unwatch(watch);
    ran.push_back("handler");
    loop.Post([&] {
      ran.push_back("posted");
      loop.Post([&] { ran.push_back("posted by posted"); });
    });
  });
  EXPECT_TRUE(loop.RunOnce(kBound));
  EXPECT_EQ(ran, (std::vector<std::string>{"handler", "posted", "posted by posted"}));
}

TEST(PollLoopTest, AnErrorAloneReachesAReadWatchAsHangUpAndReadable) {
  // The write end of a pipe whose reader has gone polls POLLERR and never POLLIN; a watch for
  // reading must still be told, or it would never look.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  ::close(ends[0]);
  EpollLoop loop;
  unsigned seen = 0;
  EventLoop::Id watch = 0;
  watch = loop.Watch(ends[1], kReadable, [&](unsigned ready) {
    seen = ready;
    loop.Unwatch(watch);
  });
  ASSERT_TRUE(RunUntilTrue(loop, [&] { return seen != 0; }));
  EXPECT_EQ(seen, kHangUp | kReadable);
  ::close(ends[1]);
}

TEST_F(PollLoopWatchTest, AHandlerThatRunsTheLoopIsRefusedAndTheLoopGoesOn) {
  // Each run method, from each kind of handler: a logic_error, and nothing of the loop changes.
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"RunOnce", [&] { loop.RunOnce(0ms); }},
      {"RunUntil", [&] { loop.RunUntil([] { return true; }, loop.Now() + kBound); }},
      {"RunFor", [&] { loop.RunFor(1ms); }},
      {"Run", [&] { loop.Run(); }},
  };
  enum class From { Posted, Timer, Descriptor };
  for (const auto& [name, run] : runs) {
    for (const From from : {From::Posted, From::Timer, From::Descriptor}) {
      SCOPED_TRACE(::testing::Message() << name << " from " << static_cast<int>(from));
      int refused = 0;
      const auto tryRun = [&, &run = run] {
        try {
          run();
        } catch (const std::logic_error&) {
          ++refused;
        }
      };
      EpollLoop::Id watch = 0;
      if (from == From::Posted) loop.Post(tryRun);
      if (from == From::Timer) loop.After(0ms, tryRun);
      if (from == From::Descriptor) {
        watch = loop.Watch(slave, kWritable, [&](unsigned) {
          loop.Unwatch(watch);
          tryRun();
        });
      }
      ASSERT_TRUE(RunUntilTrue(loop, [&] { return refused > 0; }));
      EXPECT_EQ(refused, 1);
      // Work set up meanwhile still runs, and the loop runs again from outside.
      bool later = false;
      loop.Post([&] { later = true; });
      EXPECT_TRUE(RunUntilTrue(loop, [&] { return later; }));
    }
  }
}

TEST(PollLoopTest, WorkThatPostsItselfForeverStarvesNoDescriptorOrTimer) {
  // The work re-posts itself forever, started from each place work can be posted from.
  enum class From { Posted, Timer, Descriptor };
  for (const From from : {From::Posted, From::Timer, From::Descriptor}) {
    SCOPED_TRACE(static_cast<int>(from));
    EpollLoop busy;
    tolvane::testing::Pty far;
    const int fd = ::open(far.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool stop = false;
    long spins = 0;
    std::function<void()> spin = [&] {
      ++spins;
      if (!stop) busy.Post(spin);
    };
    bool readable = false, timerRan = false;
    const auto watch = busy.Watch(fd, kReadable, [&](unsigned ready) {
      if (ready & kReadable) readable = true;
    });
    // The byte arrives only once the spinning has begun, so only a later poll can see it.
    busy.After(2ms, [&] { far.Write({0x5A}); });
    busy.After(4ms, [&] { timerRan = true; });
    if (from == From::Posted) busy.Post(spin);
    if (from == From::Timer) busy.After(0ms, spin);
    EpollLoop::Id starter = 0;
    if (from == From::Descriptor) {
      starter = busy.Watch(fd, kWritable, [&](unsigned) {
        busy.Unwatch(starter);
        spin();
      });
    }
    const bool served =
        busy.RunUntil([&] { return readable && timerRan; }, EpollLoop::Clock::now() + kBound);
    stop = true;
    EXPECT_TRUE(served) << "readable " << readable << ", timer " << timerRan;
    EXPECT_GT(spins, 0);
    busy.Unwatch(watch);
    ::close(fd);
  }
}

TEST_F(PollLoopWatchTest, WatchChangesMadeInsideHandlersTakeEffectOnTheNextTurn) {
  // `slave` stays writable and never readable: every poll finds it writable, none readable.
  enum class Change { Add, Remove, Events };
  enum class From { Posted, Timer, Descriptor };
  for (const Change change : {Change::Add, Change::Remove, Change::Events}) {
    for (const From from : {From::Posted, From::Timer, From::Descriptor}) {
      SCOPED_TRACE(::testing::Message()
                   << "change " << static_cast<int>(change) << ", from " << static_cast<int>(from));
      int victimCalls = 0;
      unsigned victimSaw = 0;
      const auto victimHandler = [&](unsigned ready) {
        ++victimCalls;
        victimSaw = ready;
      };
      EpollLoop::Id victim = 0;
      if (change == Change::Remove) victim = loop.Watch(slave, kWritable, victimHandler);
      if (change == Change::Events) victim = loop.Watch(slave, kReadable, victimHandler);
      bool sentinelRan = false;
      const auto sentinel = loop.Watch(slave, kWritable, [&](unsigned) { sentinelRan = true; });

      bool changed = false;
      const auto makeChange = [&] {
        if (change == Change::Add) victim = loop.Watch(slave, kWritable, victimHandler);
        if (change == Change::Remove) loop.Unwatch(victim);
        if (change == Change::Events) loop.ChangeWatch(victim, kWritable);
        changed = true;
      };
      EpollLoop::Id trigger = 0;
      if (from == From::Posted) loop.Post(makeChange);
      if (from == From::Timer) loop.After(0ms, makeChange);
      if (from == From::Descriptor) {
        trigger = loop.Watch(slave, kWritable, [&](unsigned) {
          loop.Unwatch(trigger);
          makeChange();
        });
      }
      // Ends inside the turn that made the change.
      ASSERT_TRUE(RunUntilTrue(loop, [&] { return changed; }));
      const int callsBefore = victimCalls;
      sentinelRan = false;
      ASSERT_TRUE(loop.RunOnce(kBound));
      ASSERT_TRUE(sentinelRan);  // the next turn polled
      if (change == Change::Remove) {
        EXPECT_EQ(victimCalls, callsBefore);
      } else {
        EXPECT_GT(victimCalls, callsBefore);
        EXPECT_TRUE(victimSaw & kWritable);
      }
      loop.Unwatch(victim);
      loop.Unwatch(sentinel);
    }
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
