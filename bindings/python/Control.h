// One control as the Python module holds it: a LineSite on the event loop it is given
// (tolvane.Loop's epoll loop or an asyncio adapter), the desktop, the event callbacks and what
// waits for a request's outcome. Everything is reached by the type library's indices, so that
// the Python class is made from the type library and nothing here is written per member.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bindings/python/PythonDesktop.h"
#include "tolvane/control/EventList.h"
#include "tolvane/host/EventAdapter.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::python {

// A form file that cannot be read: "<file>: <key>: <what is wrong>".
class FormLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a raw reply (DirectSendData's) ends: once `length` bytes have come, if given, or once
// the line has been silent for `silence` after the last of them.
struct RawReplyEnd {
  std::optional<std::size_t> length;
  std::chrono::microseconds silence{50'000};
};

class Control {
 public:
  // `owner` is the Python object that owns `loop`, kept alive as long as the control.
  Control(pybind11::object owner, EventLoop& loop, posix::PortMap ports,
          const std::optional<std::string>& form, bool design);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Destroys the control now (closing an open port); any later use raises.
  void Close();

  pybind11::object Get(std::size_t property);
  void Put(std::size_t property, pybind11::handle value);
  // The method's result, or None for one without.
  pybind11::object Invoke(std::size_t method, pybind11::handle args);

  // The event class for each event id, made by the Python side from the type library; it is
  // called with the arguments in declared order.
  void EventClasses(pybind11::list classes);
  void On(int event, pybind11::object callback);
  // Removes one callback (the last added that equals it), or all of the event's when None.
  // Whether any was removed.
  bool Off(int event, pybind11::object callback);

  // The outcome of a request, given once: the event that carries its transaction number (for
  // a raw query, its reply's batches as one event, `end` telling where the reply ends); the
  // line's event when one ended the query; None when it ended without either (ClosePort while
  // it was outstanding).
  using Done = std::function<void(pybind11::object outcome)>;
  // Calls a request method; returns its transaction number, after which `done` follows, or 0
  // when the control refused and nothing was sent (done is then never called).
  std::int32_t Request(std::size_t method, pybind11::handle args, Done done, RawReplyEnd end = {});
  // Drops what waits for the transaction: its done is not called.
  void Forget(std::int32_t transaction);
  // The failure the last message box of a call showed, (number, routine, description), since
  // the previous call; None when it showed none.
  pybind11::object LastFailure() const;

  EventLoop& Loop() { return loop_; }
  PythonDesktop& Desktop() { return desktop_; }
  posix::SerialPort& Serial();
  const Timer& ReplyTimer();
  host::Site& Site();
  void Trace(pybind11::object sink);

 private:
  struct Waiter {
    Done done;
    RawReplyEnd end;
    bool raw = false;
    // A raw reply's batches so far: the first batch's event and every byte since.
    pybind11::object first;
    pybind11::list bytes;
    EventLoop::Id silence = 0;
    // The line's event that ended the query, given when the control has stored its status.
    pybind11::object lineEvent;
  };

  void OnEvent(const host::EventInfo& event, std::span<const host::Variant> arguments);
  void Check() const;
  // Ends what waits for a query that is no longer outstanding: with the line's event that ended
  // it, with the raw reply collected so far when the port has closed, or with None.
  void Settle();
  // Takes a raw reply's batch; ends the wait when the reply is complete.
  void Collect(std::int32_t transaction, Waiter& waiter, pybind11::object event);
  void EndRaw(std::int32_t transaction);
  // Removes the waiter and gives it its outcome.
  void Finish(std::map<std::int32_t, Waiter>::iterator waiter, pybind11::object outcome);
  template <typename Call>
  auto Entry(Call&& call);

  pybind11::object owner_;  // declared first: it outlives everything below
  EventLoop& loop_;
  std::thread::id thread_;
  PythonDesktop desktop_;
  host::EventAdapter events_;
  std::unique_ptr<host::LineSite> site_;
  pybind11::object traceSink_;
  std::vector<pybind11::object> eventClasses_;                           // by id; [0] unused
  std::array<std::vector<pybind11::object>, kEventCount + 1> handlers_;  // by id
  std::map<std::int32_t, Waiter> waiting_;                               // by transaction number
  std::optional<PythonDesktop::Failure> lastFailure_;
};

}  // namespace tolvane::python
