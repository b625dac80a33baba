#include "bindings/python/Loop.h"

#include <algorithm>

#include "bindings/python/PendingError.h"

namespace py = pybind11;

namespace tolvane::python {

namespace {

// How long the loop waits at most before it looks for a signal (Ctrl-C) to raise.
constexpr std::chrono::milliseconds kSignalSlice{100};

}  // namespace

bool Loop::RunUntil(const std::function<bool()>& condition,
                    std::optional<std::chrono::milliseconds> timeout) {
  if (running_) {
    throw std::runtime_error(
        "the loop is running already: a callback cannot run it again (no second loop may run "
        "inside a handler)");
  }
  running_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};

  PendingError::Scope scope;
  // No bound is a deadline too far to reach.
  const auto deadline = loop_.Now() + timeout.value_or(std::chrono::hours(24 * 365 * 100));
  bool held = false;
  const auto done = [&] {
    py::gil_scoped_acquire gil;
    if (PendingError::Any()) return true;
    try {
      held = condition();
    } catch (py::error_already_set& error) {
      PendingError::Keep(error, "tolvane.Loop: the condition");
      return true;
    }
    return held;
  };
  for (;;) {
    auto sliceEnd = loop_.Now() + kSignalSlice;
    sliceEnd = std::min(sliceEnd, deadline);
    bool ended = false;
    {
      py::gil_scoped_release release;
      ended = loop_.RunUntil(done, sliceEnd);
    }
    scope.Raise();
    if (ended) return held;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (loop_.Now() >= deadline) {
      const bool last = done();
      scope.Raise();
      return last;
    }
  }
}

py::object Transact(Loop& loop, Control& control, std::size_t method, py::handle args,
                    RawReplyEnd end) {
  if (&control.Loop() != &loop.Poll()) {
    throw std::runtime_error(
        "call() runs the control's own tolvane.Loop; on asyncio, await call()");
  }
  if (loop.Running()) {
    throw std::runtime_error(
        "call() runs the loop, which is running already: inside a callback, call the request "
        "method and take its event in a callback");
  }
  std::optional<py::object> outcome;
  const std::int32_t transaction = control.Request(
      method, args, [&](py::object given) { outcome = std::move(given); }, end);
  if (transaction == 0) return py::make_tuple(0, py::none());
  // A run that raises leaves the query to the control; nothing waits for it here any more.
  struct Forget {
    Control& control;
    std::int32_t transaction;
    ~Forget() { control.Forget(transaction); }
  } forget{control, transaction};
  // The control's own reply timeout ends every query.
  loop.RunUntil([&] { return outcome.has_value(); }, std::nullopt);
  return py::make_tuple(transaction, std::move(*outcome));
}

}  // namespace tolvane::python
