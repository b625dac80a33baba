// The EventLoop contract run against the asyncio adapter of the Python module, on a loop of the
// interpreter this test embeds. The driver runs the asyncio loop until the condition holds,
// asked after every handler the adapter runs: the loop given to the suite is the adapter behind
// a thin layer that stops asyncio's loop once a handler has made the condition true.
#include <pybind11/embed.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "bindings/python/AsyncioLoop.h"
#include "support/LoopContract.h"
#include "support/SocketPairs.h"

namespace py = pybind11;

// The interpreter is never finalized (below), so what it holds at exit is no leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpython3";
}

namespace tolvane::testing {
namespace {

// One interpreter for the whole test program, never finalized: asyncio keeps threads and
// objects that finalizing in the middle of a test program would only get in the way of.
void EnsureInterpreter() {
  static const bool started = [] {
    py::initialize_interpreter();
    // The main thread gives the GIL up only while asyncio waits; another thread's Post takes it.
    return true;
  }();
  (void)started;
}

class CheckingLoop final : public EventLoop {
 public:
  CheckingLoop(EventLoop& inner, std::function<void()> afterHandler)
      : inner_(inner), after_(std::move(afterHandler)) {}
  Id Watch(int fd, unsigned interest, FdHandler handler) override {
    return inner_.Watch(fd, interest, [this, handler](unsigned ready) {
      handler(ready);
      after_();
    });
  }
  void ChangeWatch(Id watch, unsigned interest) override { inner_.ChangeWatch(watch, interest); }
  void Unwatch(Id watch) override { inner_.Unwatch(watch); }
  Id At(TimePoint due, Handler handler) override { return inner_.At(due, Checked(handler)); }
  void Cancel(Id timer) override { inner_.Cancel(timer); }
  void Post(Handler handler) override { inner_.Post(Checked(handler)); }
  TimePoint Now() const override { return inner_.Now(); }

 private:
  Handler Checked(Handler handler) {
    return [this, handler] {
      handler();
      after_();
    };
  }
  EventLoop& inner_;
  std::function<void()> after_;
};

class AsyncioDriver : public LoopDriver {
 public:
  AsyncioDriver() {
    EnsureInterpreter();
    asyncio_ = py::module_::import("asyncio").attr("new_event_loop")();
    adapter_ = std::make_unique<python::AsyncioLoop>(asyncio_);
    checking_ = std::make_unique<CheckingLoop>(*adapter_, [this] {
      if (condition_ && (*condition_)()) asyncio_.attr("stop")();
    });
    // What a callback raised reaches the code that runs the loop through its exception handler:
    // here it ends the run, and RunUntil throws it.
    asyncio_.attr("set_exception_handler")(py::cpp_function([this](py::object, py::dict context) {
      failures_.push_back(py::str(context["exception"]).cast<std::string>());
      asyncio_.attr("stop")();
    }));
  }
  ~AsyncioDriver() override {
    checking_.reset();
    adapter_.reset();
    asyncio_.attr("close")();
    // A callback's exception leaves a cycle (its traceback's frame holds it) through the
    // adapter's callbacks; the interpreter is never finalized, so it is collected here.
    py::module_::import("gc").attr("collect")();
  }
  EventLoop& Loop() override { return *checking_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    ThrowFailure();
    if (condition()) return true;
    condition_ = &condition;
    const double seconds = std::chrono::duration<double>(bound).count();
    const py::object stop = asyncio_.attr("call_later")(seconds, asyncio_.attr("stop"));
    asyncio_.attr("run_forever")();
    stop.attr("cancel")();
    condition_ = nullptr;
    ThrowFailure();
    return condition();
  }
  int NewDescriptor() override { return sockets_.New(); }
  void MakeReadable(int fd) override { sockets_.MakeReadable(fd); }
  void Drain(int fd) override { sockets_.Drain(fd); }
  void HangUp(int fd) override { sockets_.HangUp(fd); }
  bool TellsHangUp() const override { return false; }

 private:
  SocketPairs sockets_;
  py::object asyncio_;
  std::unique_ptr<python::AsyncioLoop> adapter_;
  std::unique_ptr<CheckingLoop> checking_;
  // One run may end after more than one callback raised: each is thrown by a call of its own.
  void ThrowFailure() {
    if (failures_.empty()) return;
    const std::string failure = std::move(failures_.front());
    failures_.pop_front();
    throw std::runtime_error(failure);
  }

  const std::function<bool()>* condition_ = nullptr;
  std::deque<std::string> failures_;
};

INSTANTIATE_TEST_SUITE_P(Loops, EventLoopContract,
                         ::testing::Values(LoopDriverMaker{
                             "Asyncio", [] { return std::make_unique<AsyncioDriver>(); }}),
                         LoopDriverName);

}  // namespace
}  // namespace tolvane::testing
