// The event loop contract run against the Qt loop adapter, and what only it promises: handlers
// one at a time also while one of them runs a nested Qt loop, as a modal message box does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "support/LoopContract.h"
#include "support/SocketPairs.h"
#include "support/XWindows.h"
#include "tolvane/platform/qt/QtLoop.h"

namespace tolvane::testing {
namespace {

// Qt's own loop runs, as an application's exec() would run it.
bool RunQtUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) {
  return ProcessUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(bound));
}

class QtLoopDriver : public LoopDriver {
 public:
  EventLoop& Loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    return RunQtUntil(condition, bound);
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

}  // namespace
}  // namespace tolvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
