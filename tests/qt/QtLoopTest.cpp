// The event loop contract run against the Qt loop adapter, and what only it promises: handlers
// one at a time also while one of them runs a nested Qt loop, as a modal message box does, and
// a handler's exception kept from Qt's dispatch for the code that runs Qt's loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/LoopContract.h"
#include "support/SocketPairs.h"
#include "support/XWindows.h"
#include "tolvane/platform/qt/QtLoop.h"

namespace tolvane::testing {
namespace {

// Counts the exceptions that come back through Qt's dispatch, where Qt does not let them pass.
class WatchfulApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QCoreApplication::notify(receiver, event);
    } catch (...) {
      ++escaped;
      return false;
    }
  }
  int escaped = 0;
};

int Escaped() {
  return static_cast<WatchfulApplication*>(QCoreApplication::instance())->escaped;
}

// Qt's own loop runs, as an application's exec() would run it.
bool RunQtUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) {
  return ProcessUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(bound));
}

class QtLoopDriver : public LoopDriver {
 public:
  EventLoop& Loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    // A handler's exception waits in the loop for the code that runs Qt's.
    const bool held = RunQtUntil([&] { return loop_.Failed() || condition(); }, bound);
    loop_.RethrowFailure();
    return held;
  }
  int NewDescriptor() override { return sockets_.New(); }
  void MakeReadable(int fd) override { sockets_.MakeReadable(fd); }
  void Drain(int fd) override { sockets_.Drain(fd); }
  void HangUp(int fd) override { sockets_.HangUp(fd); }

 private:
  SocketPairs sockets_;
  qt::QtLoop loop_;
};

INSTANTIATE_TEST_SUITE_P(Loops, EventLoopContract,
                         ::testing::Values(LoopDriverMaker{
                             "QtLoop", [] { return std::make_unique<QtLoopDriver>(); }}),
                         LoopDriverName);

using namespace std::chrono_literals;

class QtLoopTest : public ::testing::Test {
 protected:
  SocketPairs sockets;
  qt::QtLoop loop;
};

TEST_F(QtLoopTest, NothingElseRunsWhileAHandlerRunsANestedQtLoop) {
  const int fd = sockets.New();
  std::vector<std::string> ran;
  bool nestedDone = false;
  loop.Post([&] {
    ran.push_back("modal start");
    // What a modal box does: Qt's loop runs inside the handler until the user closes it.
    sockets.MakeReadable(fd);
    loop.Post([&] { ran.push_back("post"); });
    loop.After(0ms, [&] { ran.push_back("timer"); });
    QEventLoop nested;
    QTimer::singleShot(30, &nested, [&] {
      nestedDone = true;
      nested.quit();
    });
    nested.exec();
    ran.push_back("modal end");
  });
  EventLoop::Id watch = 0;
  watch = loop.Watch(fd, EventLoop::kReadable, [&](unsigned) {
    ran.push_back("readable");
    sockets.Drain(fd);
    loop.Unwatch(watch);
  });
  ASSERT_TRUE(RunQtUntil([&] { return ran.size() == 5; }, 5s));
  EXPECT_TRUE(nestedDone);
  ASSERT_EQ(ran.front(), "modal start");
  EXPECT_EQ(ran[1], "modal end");
  EXPECT_THAT(ran, ::testing::UnorderedElementsAre("modal start", "modal end", "post", "timer",
                                                   "readable"));
}

TEST_F(QtLoopTest, AHandlersExceptionLeavesExecNotQtsDispatchAndTheRestRunsAtTheNext) {
  const int fd = sockets.New();  // writable
  EventLoop::Id watch = 0;
  using Source = std::function<void(EventLoop::Handler)>;
  const std::vector<std::pair<std::string, Source>> sources = {
      {"post", [&](EventLoop::Handler h) { loop.Post(h); }},
      {"timer", [&](EventLoop::Handler h) { loop.After(1ms, h); }},
      {"watch",
       [&](EventLoop::Handler h) {
         watch = loop.Watch(fd, EventLoop::kWritable, [&, h](unsigned) {
           loop.Unwatch(watch);
           h();
         });
       }},
  };
  const int escapedBefore = Escaped();
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    std::vector<std::string> ran;
    source([&, name = name] {
      ran.push_back("thrower");
      // Queued before the throw: it waits for the next Exec.
      loop.Post([&] {
        ran.push_back("after");
        QCoreApplication::quit();
      });
      throw std::runtime_error(name);
    });
    try {
      loop.Exec();
      ADD_FAILURE() << "Exec returned";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), name);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"thrower"}));
    EXPECT_FALSE(loop.Failed());
    EXPECT_EQ(loop.Exec(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"thrower", "after"}));
  }
  EXPECT_EQ(Escaped(), escapedBefore);
}

TEST_F(QtLoopTest, AHostThatRunsQtsLoopItselfTakesTheFailureAfterExec) {
  bool after = false;
  loop.Post([&] {
    loop.Post([&] { after = true; });
    throw std::runtime_error("own exec");
  });
  EXPECT_EQ(QCoreApplication::exec(), EXIT_FAILURE);
  EXPECT_FALSE(after);
  ASSERT_TRUE(loop.Failed());
  EXPECT_THROW(loop.RethrowFailure(), std::runtime_error);
  EXPECT_FALSE(loop.Failed());
  loop.RethrowFailure();  // nothing waits: nothing thrown

  loop.Post([] { QCoreApplication::quit(); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  tolvane::testing::WatchfulApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
