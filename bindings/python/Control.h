// One control as the Python module holds it: the site, the serial port and the reply timer on a
// loop (tolvane.Loop's epoll loop or an asyncio adapter), the desktop, and the event callbacks.
// Everything is reached by the type library's indices, so that the Python class is made from
// the type library and nothing here is written per member.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bindings/python/PythonDesktop.h"
#include "tolvane/host/EventAdapter.h"
#include "tolvane/host/Site.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane::python {

class AsyncioLoop;
class Loop;

// A form file that cannot be read: "<file>: <key>: <what is wrong>".
class FormLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Control {
 public:
  // `loopObject` is the Python object that owns `loop` (kept alive as long as the control), a
  // tolvane.Loop (`pollLoop`, for the calls that run it) or an asyncio adapter (`asyncio`, which
  // serves this control alone).
  Control(pybind11::object loopObject, EventLoop& loop, Loop* pollLoop, AsyncioLoop* asyncio,
          const std::map<int, std::string>& ports, const std::optional<std::string>& form,
          bool design);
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

  // A request method that, when it sends, calls `done` once with the event that carries its
  // transaction number, or with None when the query ends without one (ClosePort while it is
  // outstanding). Returns the number, or 0 when the control refused and nothing was sent.
  std::int32_t Request(std::size_t method, pybind11::handle args, pybind11::object done);
  // A request method run to its end on the control's tolvane.Loop: (transaction number, the
  // event that carries it or None when the query ended without one); (0, None) when the
  // control refused and nothing was sent.
  pybind11::object Transact(std::size_t method, pybind11::handle args);
  // The title and text of the last message box a call showed, since the previous call; None
  // when none did.
  pybind11::object LastFailure() const;

  PythonDesktop& Desktop() { return desktop_; }
  posix::SerialPort& Serial();
  const Timer& ReplyTimer();
  host::Site& Site();
  void Trace(pybind11::object sink);

 private:
  void OnEvent(const host::EventInfo& event, std::span<const host::Variant> arguments);
  void Check() const;
  // Ends what waits for a query that is no longer outstanding and had no event.
  void Settle();
  template <typename Call>
  auto Entry(Call&& call);

  pybind11::object loopObject_;  // declared first: it outlives everything below
  EventLoop& loop_;
  Loop* pollLoop_;
  AsyncioLoop* asyncio_;
  std::thread::id thread_;
  PythonDesktop desktop_;
  host::EventAdapter events_;
  posix::SerialPort* serial_ = nullptr;  // owned by the control
  Timer* timer_ = nullptr;               // owned by the control
  std::unique_ptr<host::Site> site_;
  pybind11::object traceSink_;
  std::vector<pybind11::object> eventClasses_;              // by id; [0] unused
  std::array<std::vector<pybind11::object>, 12> handlers_;  // by id
  struct Waiter {
    pybind11::object done;   // None: Transact takes the event
    pybind11::object event;  // set for Transact
    bool ended = false;      // for Transact: the query ended
  };
  std::map<std::int32_t, Waiter> waiting_;  // by transaction number
  std::optional<PythonDesktop::Shown> lastFailure_;
};

}  // namespace tolvane::python
