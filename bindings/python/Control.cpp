/*
 * Carries calls from Python into one control and its events back out. Property and method calls go
 * through Entry; events arrive in OnEvent, which builds the Python event object, runs the
 * callbacks registered for it and then serves whoever waits for its transaction number. Request
 * leaves such a waiter in waiting_; Finish hands it its outcome, while Forget and Close drop it
 * without one. Settle, run after the site's notices and after each Invoke, ends waiters whose
 * query is over though no event of their own came. An exception from a callback is kept in
 * PendingError and raised once the call into the control has returned.
 */
#include "bindings/python/Control.h"

#include <stdexcept>

#include "bindings/python/PendingError.h"
#include "bindings/python/Values.h"
#include "tolvane/host/Form.h"
#include "tolvane/host/TypeLibrary.h"

namespace py = pybind11;

namespace tolvane::python {

namespace {

// A callback into Python is running: the control is on the stack below it.
thread_local int callbackDepth = 0;

// A count and not a flag, because callbacks nest: a trace callback can run while an event callback
// is still on the stack. Being per thread and not per control, it also makes Close refuse a second
// control from inside the first one's callback.
struct InCallback {
  InCallback() { ++callbackDepth; }
  ~InCallback() { --callbackDepth; }
};

constexpr auto kRawEvent = static_cast<std::size_t>(EventId::DirectSendDataRespond);
constexpr auto kLineEvent = static_cast<std::size_t>(EventId::CommPortEventError);

}  // namespace

Control::Control(py::object owner, EventLoop& loop, posix::PortMap ports,
                 const std::optional<std::string>& form, bool design)
    : owner_(std::move(owner)),
      loop_(loop),
      thread_(std::this_thread::get_id()),
      events_([this](const host::EventInfo& event, std::span<const host::Variant> arguments) {
        OnEvent(event, arguments);
      }),
      traceSink_(py::none()) {
  // The site is handed references to desktop_ and events_, which are declared before site_ and so
  // outlive it.
  site_ = std::make_unique<host::LineSite>(loop_, std::move(ports), desktop_, &events_,
                                           host::SiteOptions{.userMode = !design});
  // A reply, a timeout or the line's event may end a query without a call from here.
  site_->AfterNotice([this] { Settle(); });
  if (form) {
    try {
      host::LoadForm(site_->Control(), *form);
    } catch (const host::FormError& error) {
      // With file "a.frm", key "Speed" and error "bad value" this reads "a.frm: Speed: bad value";
      // an empty key drops out together with its colon.
      throw FormLoadError(*form + ": " + (error.Key().empty() ? "" : error.Key() + ": ") +
                          error.what());
    }
  }
}

// The silence timers capture this, so they must be cancelled before the members go. The site is
// reset by hand because waiting_ and handlers_ are declared after it and would otherwise be
// destroyed first, while its teardown could still report to them.
Control::~Control() {
  for (auto& [transaction, waiter] : waiting_) loop_.Cancel(waiter.silence);
  site_.reset();
}

void Control::Check() const {
  if (!site_) throw std::runtime_error("the control is closed");
  if (std::this_thread::get_id() != thread_) {
    throw std::runtime_error("a control is used only on the thread that created it");
  }
}

// Closing twice does nothing. Requests still waiting are dropped and their done is not called;
// they are cleared before the site goes, so that its teardown finds nobody to settle.
void Control::Close() {
  if (!site_) return;
  Check();
  if (callbackDepth > 0) {
    throw std::runtime_error("a control cannot be closed from inside a callback");
  }
  for (auto& [transaction, waiter] : waiting_) loop_.Cancel(waiter.silence);
  waiting_.clear();
  site_.reset();
  for (auto& list : handlers_) list.clear();
}

posix::SerialPort& Control::Serial() {
  Check();
  return site_->Port();
}

const Timer& Control::ReplyTimer() {
  Check();
  return site_->ReplyTimer();
}

host::Site& Control::Site() {
  Check();
  return *site_;
}

// Callbacks that run during the call leave their exceptions in the scope, and Raise throws them
// only after the control has finished its work; the result is then lost to the caller. The void
// case stands apart because a void result cannot be held across Raise.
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
  // Converted ahead of Entry, so a value of the wrong kind raises before the control is touched.
  const host::Variant converted = PropertyValue(info, value);
  Entry([&] { host::PutProperty(site_->Control(), info, converted); });
}

py::object Control::Invoke(std::size_t method, py::handle args) {
  const host::MethodInfo& info = host::Methods().at(method);
  Check();
  // Refused here, before the control is called.
  const std::vector<host::Variant> arguments = MethodArguments(info, args);
  return Entry([&] {
    // Discards a failure left from before, such as one shown while an event was handled, so that
    // what is taken after the call belongs to this call alone.
    desktop_.TakeFailure();
    const auto result = host::Invoke(site_->Control(), info, arguments);
    Settle();  // ClosePort ends an outstanding query
    lastFailure_ = desktop_.TakeFailure();
    return result ? ToPython(*result) : py::none();
  });
}

py::object Control::LastFailure() const {
  if (!lastFailure_) return py::none();
  return py::make_tuple(lastFailure_->number, lastFailure_->routine, lastFailure_->description);
}

std::int32_t Control::Request(std::size_t method, py::handle args, Done done, RawReplyEnd end) {
  const py::object result = Invoke(method, args);
  const auto transaction = result.is_none() ? 0 : result.cast<std::int32_t>();
  if (transaction != 0) {
    Waiter& waiter = waiting_[transaction];
    waiter.done = std::move(done);
    waiter.end = end;
    // The type library names the event that answers each method; a method answered by the raw
    // event has its batches collected instead of ending at the first one.
    waiter.raw = host::Methods().at(method).event == static_cast<int>(kRawEvent);
  }
  return transaction;
}

// An unknown number is ignored, so this may be called after the outcome was given, as Transact
// does on leaving. The query itself goes on in the control.
void Control::Forget(std::int32_t transaction) {
  const auto found = waiting_.find(transaction);
  if (found == waiting_.end()) return;
  loop_.Cancel(found->second.silence);
  waiting_.erase(found);
}

void Control::Finish(std::map<std::int32_t, Waiter>::iterator waiter, py::object outcome) {
  loop_.Cancel(waiter->second.silence);
  // Taken out and the waiter erased before the call, so that done may start or forget requests
  // without meeting its own entry.
  const Done done = std::move(waiter->second.done);
  waiting_.erase(waiter);
  try {
    done(std::move(outcome));
  } catch (py::error_already_set& error) {
    PendingError::Keep(error, "tolvane: ending a request");
  }
}

void Control::Settle() {
  if (waiting_.empty() || !site_) return;
  const bool portOpen = site_->Port().PortOpen();
  const bool outstanding = IsOutstanding(site_->Control().CommStatus());
  py::gil_scoped_acquire gil;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // Taken first because Finish erases the current entry; erasing from a map leaves the other
    // iterators valid.
    const auto next = std::next(it);
    Waiter& waiter = it->second;
    if (waiter.first) {
      // A raw reply ends by its silence, unless no more can come.
      if (!portOpen || waiter.lineEvent) EndRaw(it->first);
    } else if (!outstanding) {
      Finish(it, waiter.lineEvent ? waiter.lineEvent : py::none());
    }
    it = next;
  }
}

// A reply ends at once on a status other than good or when the length is reached, and otherwise by
// silence. Whole batches are kept: with length 10, two batches of 6 end the reply with 12 bytes.
// Each batch restarts the timer, so with 50 ms of silence, batches at 0 and 30 ms end it at 80 ms.
void Control::Collect(std::int32_t transaction, Waiter& waiter, py::object event) {
  if (!waiter.first) waiter.first = event;
  for (const py::handle byte : py::list(event.attr("InputData"))) waiter.bytes.append(byte);
  if (event.attr("CommStatus").cast<int>() != kStatusGoodReply ||
      (waiter.end.length && py::len(waiter.bytes) >= *waiter.end.length)) {
    EndRaw(transaction);
    return;
  }
  loop_.Cancel(waiter.silence);
  waiter.silence = loop_.After(waiter.end.silence, [this, transaction] {
    // What the end raises is raised by the entry that ran this handler.
    py::gil_scoped_acquire gil;
    const auto found = waiting_.find(transaction);
    // This timer has already fired; 0 means none, so Finish does not cancel a spent id.
    if (found != waiting_.end()) found->second.silence = 0;
    EndRaw(transaction);
  });
}

void Control::EndRaw(std::int32_t transaction) {
  const auto found = waiting_.find(transaction);
  if (found == waiting_.end()) return;
  const Waiter& waiter = found->second;
  const py::object& first = waiter.first;
  // Built before Finish, which erases the waiter that first refers into.
  py::object whole =
      eventClasses_.at(kRawEvent)(first.attr("TransactionID"), first.attr("CommStatus"),
                                  first.attr("CommError"), waiter.bytes, py::len(waiter.bytes));
  Finish(found, std::move(whole));
}

void Control::EventClasses(py::list classes) {
  eventClasses_.clear();
  for (const py::handle c : classes) eventClasses_.push_back(py::reinterpret_borrow<py::object>(c));
}

void Control::On(int event, py::object callback) {
  Check();
  // A callback added twice is called twice. A negative event becomes a huge index, which at()
  // rejects by throwing.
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
      // A reverse iterator's base lies one past its element, hence the step before converting.
      // From f, g, f, removing f leaves f, g.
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
    site_->Port().Trace({});
    return;
  }
  // The sink is looked up at each call, and the GIL is taken here because the loop runs with it
  // released.
  site_->Port().Trace([this](bool transmitted, const ByteBuffer& bytes) {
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
  // The line's event ends whatever query is outstanding, whichever number it carries; any other
  // is awaited by its number.
  const bool line = id == kLineEvent;
  const bool awaited = line ? !waiting_.empty() : waiting_.count(transaction) != 0;
  // With neither callback nor waiter, no Python object is built.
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
        // Kept for each callback separately, so one that raises stops neither the callbacks after
        // it nor the waiter's outcome.
        PendingError::Keep(error, "tolvane: an event callback");
      }
    }
    if (!awaited) return;
    if (line) {
      // Told once the control has stored the status the event leaves (Settle).
      for (auto& [number, waiter] : waiting_) waiter.lineEvent = instance;
      return;
    }
    const auto found = waiting_.find(transaction);  // callbacks may have closed the control
    if (found == waiting_.end()) return;
    if (found->second.raw) {
      Collect(transaction, found->second, instance);
    } else {
      Finish(found, instance);
    }
  } catch (py::error_already_set& error) {
    PendingError::Keep(error, "tolvane: delivering an event");
  }
}

}  // namespace tolvane::python
