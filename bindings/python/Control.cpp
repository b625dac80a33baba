#include "bindings/python/Control.h"

#include <stdexcept>

#include "bindings/python/AsyncioLoop.h"
#include "bindings/python/Loop.h"
#include "bindings/python/PendingError.h"
#include "bindings/python/Values.h"
#include "tolvane/host/Form.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/port/LoopTimer.h"
#include "tolvane/platform/posix/PortMap.h"

namespace py = pybind11;

namespace tolvane::python {

namespace {

// A callback into Python is running: the control is on the stack below it.
thread_local int callbackDepth = 0;

struct InCallback {
  InCallback() { ++callbackDepth; }
  ~InCallback() { --callbackDepth; }
};

}  // namespace

Control::Control(py::object loopObject, EventLoop& loop, Loop* pollLoop, AsyncioLoop* asyncio,
                 const std::map<int, std::string>& ports, const std::optional<std::string>& form,
                 bool design)
    : loopObject_(std::move(loopObject)),
      loop_(loop),
      pollLoop_(pollLoop),
      asyncio_(asyncio),
      thread_(std::this_thread::get_id()),
      events_([this](const host::EventInfo& event, std::span<const host::Variant> arguments) {
        OnEvent(event, arguments);
      }),
      traceSink_(py::none()) {
  posix::PortMap map;
  for (const auto& [port, spec] : ports) map.Map(port, spec);
  auto serial = std::make_unique<posix::SerialPort>(loop_, std::move(map));
  serial_ = serial.get();
  auto timer = std::make_unique<port::LoopTimer>(loop_);
  timer_ = timer.get();
  site_ = std::make_unique<host::Site>(std::move(serial), std::move(timer), desktop_, !design);
  site_->Control().Advise(&events_);
  if (asyncio_ != nullptr) {
    if (asyncio_->HasAfterHandlers()) throw std::runtime_error("the loop adapter has a control");
    asyncio_->AfterHandlers([this] { Settle(); });
  }
  if (form) {
    try {
      host::LoadForm(site_->Control(), *form);
    } catch (const host::FormError& error) {
      throw FormLoadError(*form + ": " + (error.Key().empty() ? "" : error.Key() + ": ") +
                          error.what());
    }
  }
}

Control::~Control() {
  if (asyncio_ != nullptr) asyncio_->AfterHandlers({});
  site_.reset();
}

void Control::Check() const {
  if (!site_) throw std::runtime_error("the control is closed");
  if (std::this_thread::get_id() != thread_) {
    throw std::runtime_error("a control is used only on the thread that created it");
  }
}

void Control::Close() {
  if (!site_) return;
  Check();
  if (callbackDepth > 0) {
    throw std::runtime_error("a control cannot be closed from inside a callback");
  }
  site_.reset();
  serial_ = nullptr;
  timer_ = nullptr;
  waiting_.clear();
  for (auto& list : handlers_) list.clear();
}

posix::SerialPort& Control::Serial() {
  Check();
  return *serial_;
}

const Timer& Control::ReplyTimer() {
  Check();
  return *timer_;
}

host::Site& Control::Site() {
  Check();
  return *site_;
}

template <typename Call>
auto Control::Entry(Call&& call) {
  Check();
  PendingError::Scope scope;
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    scope.Raise();
  } else {
    auto result = call();
    scope.Raise();
    return result;
  }
}

py::object Control::Get(std::size_t property) {
  return Entry([&] {
    return ToPython(host::GetProperty(site_->Control(), host::Properties().at(property)));
  });
}

void Control::Put(std::size_t property, py::handle value) {
  const host::PropertyInfo& info = host::Properties().at(property);
  Check();
  const host::Variant converted = PropertyValue(info, value);
  Entry([&] { host::PutProperty(site_->Control(), info, converted); });
}

py::object Control::Invoke(std::size_t method, py::handle args) {
  const host::MethodInfo& info = host::Methods().at(method);
  Check();
  // Refused here, before the control is called.
  const std::vector<host::Variant> arguments = MethodArguments(info, args);
  return Entry([&] {
    desktop_.TakeShown();
    const auto result = host::Invoke(site_->Control(), info, arguments);
    Settle();  // ClosePort ends an outstanding query
    const auto shown = desktop_.TakeShown();
    lastFailure_ = shown.count > 0 ? std::optional(shown) : std::nullopt;
    return result ? ToPython(*result) : py::none();
  });
}

py::object Control::LastFailure() const {
  if (!lastFailure_) return py::none();
  return py::make_tuple(lastFailure_->title, lastFailure_->text);
}

std::int32_t Control::Request(std::size_t method, py::handle args, py::object done) {
  const py::object result = Invoke(method, args);
  const auto transaction = result.is_none() ? 0 : result.cast<std::int32_t>();
  if (transaction != 0) waiting_[transaction] = Waiter{std::move(done), {}};
  return transaction;
}

py::object Control::Transact(std::size_t method, py::handle args) {
  Check();
  if (pollLoop_ == nullptr) {
    throw std::runtime_error("call() runs the control's tolvane.Loop; on asyncio, await call()");
  }
  if (pollLoop_->Running()) {
    throw std::runtime_error(
        "call() runs the loop, which is running already: inside a callback, call the request "
        "method and take its event in a callback");
  }
  const std::int32_t transaction = Request(method, args, py::none());
  if (transaction == 0) return py::make_tuple(0, py::none());
  const auto it = waiting_.find(transaction);
  // The control's own reply timeout ends every query.
  pollLoop_->RunUntil(
      [&] {
        Settle();
        return static_cast<bool>(it->second.event) || it->second.ended;
      },
      std::nullopt);
  py::object event = it->second.event ? std::move(it->second.event) : py::none();
  waiting_.erase(it);
  return py::make_tuple(transaction, event);
}

void Control::Settle() {
  if (waiting_.empty() || !site_ || IsOutstanding(site_->Control().CommStatus())) return;
  py::gil_scoped_acquire gil;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.event || it->second.ended) {
      ++it;
    } else if (it->second.done.is_none()) {
      it->second.ended = true;
      ++it;
    } else {
      const py::object done = std::move(it->second.done);
      it = waiting_.erase(it);
      try {
        done(py::none());
      } catch (py::error_already_set& error) {
        PendingError::Keep(error, "tolvane: ending a request");
      }
    }
  }
}

void Control::EventClasses(py::list classes) {
  eventClasses_.clear();
  for (const py::handle c : classes) eventClasses_.push_back(py::reinterpret_borrow<py::object>(c));
}

void Control::On(int event, py::object callback) {
  Check();
  handlers_.at(static_cast<std::size_t>(event)).push_back(std::move(callback));
}

bool Control::Off(int event, py::object callback) {
  Check();
  auto& list = handlers_.at(static_cast<std::size_t>(event));
  if (callback.is_none()) {
    const bool any = !list.empty();
    list.clear();
    return any;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->equal(callback)) {
      list.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

void Control::Trace(py::object sink) {
  Check();
  traceSink_ = std::move(sink);
  if (traceSink_.is_none()) {
    serial_->Trace({});
    return;
  }
  serial_->Trace([this](bool transmitted, const ByteBuffer& bytes) {
    py::gil_scoped_acquire gil;
    InCallback inside;
    try {
      traceSink_(transmitted ? "TX" : "RX",
                 py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (py::error_already_set& error) {
      PendingError::Keep(error, "tolvane: the trace callback");
    }
  });
}

void Control::OnEvent(const host::EventInfo& event, std::span<const host::Variant> arguments) {
  py::gil_scoped_acquire gil;
  const auto id = static_cast<std::size_t>(event.id);
  const std::int32_t transaction =
      arguments.empty() ? 0 : std::get<std::int32_t>(arguments.front());
  // The line's event answers no query.
  const bool awaited =
      event.id != static_cast<int>(EventId::CommPortEventError) && waiting_.count(transaction) != 0;
  if (handlers_[id].empty() && !awaited) return;

  InCallback inside;
  // The Python object of this control stays while its callbacks run, whatever they drop.
  const py::object self = py::cast(this, py::return_value_policy::reference);
  try {
    py::tuple values(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) values[i] = ToPython(arguments[i]);
    const py::object instance = eventClasses_.at(id)(*values);
    // A copy: a callback may add or remove callbacks of this very event.
    const std::vector<py::object> callbacks = handlers_[id];
    for (const py::object& callback : callbacks) {
      try {
        callback(instance);
      } catch (py::error_already_set& error) {
        PendingError::Keep(error, "tolvane: an event callback");
      }
    }
    const auto found = waiting_.find(transaction);  // callbacks may have closed the control
    if (awaited && found != waiting_.end()) {
      if (found->second.done.is_none()) {
        found->second.event = instance;
      } else {
        const py::object done = std::move(found->second.done);
        waiting_.erase(found);
        done(instance);
      }
    }
  } catch (py::error_already_set& error) {
    PendingError::Keep(error, "tolvane: delivering an event");
  }
}

}  // namespace tolvane::python
