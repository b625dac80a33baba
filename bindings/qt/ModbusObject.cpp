/*
 * Presents the control as a QObject. Slots and setters enter it through Calling, its events leave
 * as signals through EventRelay, and Refresh() compares the line state and the property values
 * with those last told and signals the differences. Refresh() runs after calls made through
 * Calling and on notices from the site and the port, so changes from either side are told. Parts
 * holds the desktop, the relay and the site; the callbacks set in the constructor capture the
 * object and are taken out before Parts is destroyed.
 */
#include "tolvane/qt/ModbusObject.h"

#include <QByteArray>
#include <QMetaMethod>

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolvane/host/LineSite.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/qt/QtDesktop.h"

namespace tolvane::qt {

namespace {

// The control's array as the QList of the Qt type that the signal's signature spells.
template <typename QtElement, typename T>
QList<QtElement> ToList(const std::vector<T>& values) {
  // The copy converts nothing, so a signature that spells an element of another width or sign
  // stops the build here.
  static_assert(std::is_same_v<QtElement, T>, "the Qt element is another name of the control's");
  return QList<QtElement>(values.begin(), values.end());
}

// A slot's argument as the control takes it.
template <typename T>
HostArray<T> ToControl(const QList<T>& values) {
  return HostArray<T>(std::vector<T>(values.begin(), values.end()));
}
// Overload resolution prefers the more specialised QList version for lists; everything else passes
// through this one unchanged.
template <typename T>
T ToControl(T value) {
  return value;
}

// The property values last told, by PropertyId, to tell only changes.
using Shown = std::array<qint32, kPropertyCount>;

QString FromUtf8(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Turns the control's events into the object's signals.
class EventRelay : public ModbusEvents {
 public:
  explicit EventRelay(ModbusObject& object) : object_(object) {}

// Each event with data is emitted twice with the same arguments, under the control's name and
// under the one TOLVANE_QT_EVENT_NAME makes of it. The list is converted once for both.
#define TOLVANE_QT_DATA_RELAY(id, name, element, dataName, countName)                    \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError, \
            const std::vector<element>& dataName, std::int16_t countName) override {     \
    const auto data = ToList<TOLVANE_QT_TYPE_OF(TOLVANE_QT_EVENT_OF_##name)>(dataName);  \
    emit object_.name(TransactionID, CommStatus, CommError, data, countName);            \
    emit object_.TOLVANE_QT_EVENT_NAME(name)(TransactionID, CommStatus, CommError, data, \
                                             countName);                                 \
  }
#define TOLVANE_QT_STATUS_RELAY(id, name, transaction)                                   \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError) \
      override {                                                                         \
    emit object_.name(TransactionID, CommStatus, CommError);                             \
    emit object_.TOLVANE_QT_EVENT_NAME(name)(TransactionID, CommStatus, CommError);      \
  }
  // The event list expands into the overrides: the first macro serves events that carry data, the
  // second those with a status alone.
  TOLVANE_MODBUS_EVENTS(TOLVANE_QT_DATA_RELAY, TOLVANE_QT_STATUS_RELAY)
#undef TOLVANE_QT_DATA_RELAY
#undef TOLVANE_QT_STATUS_RELAY

 private:
  ModbusObject& object_;
};

struct ModbusObject::Parts {
  Parts(ModbusObject& object, EventLoop& loop, posix::PortMap ports, bool userMode)
      : loop(loop),
        relay(object),
        site(loop, std::move(ports), desktop, &relay, {.userMode = userMode}) {}
  // The object's own destructor body has already run by now, so the control is cut off from the
  // relay before the members go and cannot emit on it during teardown.
  ~Parts() { site.Control().Advise(nullptr); }

  // The order of the tests matters: a port that is not open is Closed even while `lost` is still
  // set, and a lost line is Lost whatever CommID() says. Only then does a negative CommID() mean
  // that the opening is still under way.
  ModbusObject::State LineState() const {
    const posix::SerialPort& port = site.Port();
    if (!port.PortOpen()) return State::Closed;
    if (lost) return State::Lost;
    return port.CommID() < 0 ? State::Connecting : State::Open;
  }

  Shown Now() const {
    const Modbus& m = site.Control();
// The values stand in the order of the property list, while Refresh() looks them up by PropertyId,
// so the two orders must agree.
#define TOLVANE_QT_VALUE(name, ...) static_cast<qint32>(m.name()),
    return {TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_VALUE)};
#undef TOLVANE_QT_VALUE
  }

  // Members are constructed in this order: the site is given the desktop and the relay, so both
  // must be declared before it. Destruction runs backwards and ends the site first.
  EventLoop& loop;
  QtDesktop desktop;
  EventRelay relay;
  host::LineSite site;
  Shown shown{};
  // The line of the current opening has gone; cleared once the port is closed.
  bool lost = false;
  ModbusObject::State state = State::Closed;
  QString reason;
  bool tracing = false;
};

ModbusObject::ModbusObject(EventLoop& loop, posix::PortMap ports, bool userMode, QObject* parent)
    : QObject(parent), parts_(std::make_unique<Parts>(*this, loop, std::move(ports), userMode)) {
  // Taken before the callbacks are set, so the first Refresh() does not announce the initial
  // values as changes.
  parts_->shown = parts_->Now();
  // Replies, timeouts and the line change the status from inside the loop's handlers. A line
  // that goes is told by the port even where the control takes no notice (after a timeout).
  parts_->site.AfterNotice([this] {
    // Set before Refresh(), so that the same pass already tells State::Lost.
    if (parts_->site.Port().CommEvent() == kCommErrorDeviceGone) parts_->lost = true;
    Refresh();
  });
  parts_->site.Port().OnLineUp([this] { Refresh(); });
  parts_->desktop.OnFailure([this](const TrappedFailure& failure) {
    emit errorOccurred(failure.number, FromUtf8(failure.routine), FromUtf8(failure.description));
  });
}

ModbusObject::~ModbusObject() {
  // The three callbacks capture this object. They are emptied while parts_ is still whole, so
  // nothing that happens as Parts is destroyed can call back through them.
  parts_->site.AfterNotice({});
  parts_->site.Port().OnLineUp({});
  parts_->desktop.OnFailure({});
}

// A slot never lets a failure into Qt's dispatch: one that the control does not trap itself (About
// on a desktop without windows) is told as the control's own are, and the call gives 0.
template <typename Call>
auto ModbusObject::Calling(std::string_view routine, Call&& call) {
  using Result = decltype(call(parts_->site.Control()));
  try {
    if constexpr (std::is_void_v<Result>) {
      call(parts_->site.Control());
      Refresh();
      return;
    } else {
      // Refresh() comes between the call and the return: by the time the caller has the result,
      // the changes it caused have been signalled.
      auto result = call(parts_->site.Control());
      Refresh();
      return result;
    }
  } catch (const RuntimeFailure& failure) {
    parts_->desktop.ShowFailure({failure.Number(), routine, failure.what()});
  }
  // Also reached after a failure, since the call may have changed something before it threw.
  Refresh();
  if constexpr (!std::is_void_v<Result>) return Result{};
}

void ModbusObject::Refresh() {
  Parts& p = *parts_;
  // Cleared while the port is closed, so the next opening does not start out as Lost.
  if (!p.site.Port().PortOpen()) p.lost = false;
  const State state = p.LineState();
  if (state != p.state) {
    // Stored before the signal goes out: a slot that reads state() or causes another Refresh()
    // meets the new state, and it is not told twice.
    p.state = state;
    p.reason.clear();
    if (state == State::Lost) {
      const posix::SerialPort& port = p.site.Port();
      // The port's own reason is preferred; without one the text is made from the device path.
      p.reason = QString::fromStdString(
          port.ConnectError().empty() ? port.DevicePath() + " has gone away" : port.ConnectError());
    }
    emit stateChanged(state, p.reason);
  }

  // Read after stateChanged, so changes made by its slots are included.
  const Shown now = p.Now();
  // The new values are stored before any signal is emitted. A slot that sets a property re-enters
  // Refresh(), which then compares against these and tells only the further change, while this
  // pass goes on with its own two copies.
  const Shown before = std::exchange(p.shown, now);
  if (now == before) return;
// Expands to one test per property: if only the value at index 3 differs, only that property's two
// signals are emitted.
#define TOLVANE_QT_TELL(name, ...)                                                            \
  if (const auto i = static_cast<std::size_t>(PropertyId::name); now[i] != before[i]) {       \
    const auto value = static_cast<TOLVANE_QT_PROPERTY_TYPE(name)>(now[i]);                   \
    emit name##Changed(value);                                                                \
    emit TOLVANE_QT_JOIN(TOLVANE_QT_QML_NAME(TOLVANE_QT_PROPERTY_OF_##name), Changed)(value); \
  }
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_TELL)
#undef TOLVANE_QT_TELL
}

// The control's getter and setter share a name, so decltype(m.name()) is the getter's type, and
// the value is cast to it without a range check here.
#define TOLVANE_QT_SETTER_Taken(name, type)                                             \
  void ModbusObject::set##name(TOLVANE_QT_PROPERTY_TYPE(name) value) {                  \
    Calling(#name, [&](Modbus& m) { m.name(static_cast<decltype(m.name())>(value)); }); \
  }
// Expands to nothing, so a property whose writes are Ignored gets a getter and no setter
// definition.
#define TOLVANE_QT_SETTER_Ignored(name, type)
// The `writes` column is pasted into the macro name and so picks one of the two setter forms
// above.
#define TOLVANE_QT_ACCESSORS(name, type, kind, writes, ...)                            \
  auto ModbusObject::name() const->TOLVANE_QT_PROPERTY_TYPE(name) {                    \
    return static_cast<TOLVANE_QT_PROPERTY_TYPE(name)>(parts_->site.Control().name()); \
  }                                                                                    \
  TOLVANE_QT_SETTER_##writes(name, type)
TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_ACCESSORS)
#undef TOLVANE_QT_ACCESSORS
#undef TOLVANE_QT_SETTER_Taken
#undef TOLVANE_QT_SETTER_Ignored

bool ModbusObject::UserMode() const {
  return parts_->site.UserMode();
}
ModbusObject::State ModbusObject::state() const {
  // Gives the state last told, not one worked out now, so it agrees with the latest stateChanged.
  return parts_->state;
}
QString ModbusObject::stateReason() const {
  return parts_->reason;
}

void ModbusObject::Owner(QWidget* window) {
  parts_->desktop.Owner(window);
}
Modbus& ModbusObject::Control() {
  return parts_->site.Control();
}
EventLoop& ModbusObject::Loop() {
  return parts_->loop;
}
QtDesktop& ModbusObject::Desktop() {
  return parts_->desktop;
}
posix::SerialPort& ModbusObject::Port() {
  return parts_->site.Port();
}
ControlSize ModbusObject::SetSize(int widthTwips, int heightTwips) {
  return parts_->site.SetSize(widthTwips, heightTwips);
}

#define TOLVANE_QT_FORWARD(kind, parameter) ToControl(parameter)
// #name becomes the routine named in a failure report. Capturing the parameters by reference is
// enough because Calling runs the lambda before it returns.
#define TOLVANE_QT_REQUEST_SLOT(name, event, ...)                                        \
  qint32 ModbusObject::name(TOLVANE_EACH_PARAMETER(TOLVANE_QT_PARAMETER, __VA_ARGS__)) { \
    return Calling(#name, [&](Modbus& m) {                                               \
      return m.name(TOLVANE_EACH_PARAMETER(TOLVANE_QT_FORWARD, __VA_ARGS__));            \
    });                                                                                  \
  }
#define TOLVANE_QT_ACTION_SLOT(name)             \
  void ModbusObject::name() {                    \
    Calling(#name, [](Modbus& m) { m.name(); }); \
  }
TOLVANE_MODBUS_METHODS(TOLVANE_QT_REQUEST_SLOT, TOLVANE_QT_ACTION_SLOT)
#undef TOLVANE_QT_REQUEST_SLOT
#undef TOLVANE_QT_ACTION_SLOT
#undef TOLVANE_QT_FORWARD

// The trace costs a copy of every byte sequence: it runs only while Traced has a receiver.
void ModbusObject::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&ModbusObject::Traced) ||
      signal == QMetaMethod::fromSignal(&ModbusObject::traced)) {
    UpdateTrace();
  }
}
void ModbusObject::disconnectNotify(const QMetaMethod&) {
  UpdateTrace();  // told an invalid method when everything is disconnected at once
}

void ModbusObject::UpdateTrace() {
  const bool wanted = isSignalConnected(QMetaMethod::fromSignal(&ModbusObject::Traced)) ||
                      isSignalConnected(QMetaMethod::fromSignal(&ModbusObject::traced));
  // Only the step from no receiver to some, or back, touches the port; a second receiver changes
  // nothing.
  if (wanted == parts_->tracing) return;
  parts_->tracing = wanted;
  if (!wanted) {
    parts_->site.Port().Trace({});
    return;
  }
  parts_->site.Port().Trace([this](bool transmitted, const ByteBuffer& bytes) {
    // This QByteArray constructor copies the bytes, so a receiver on a queued connection does not
    // depend on the port's buffer.
    const QByteArray copy(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    emit Traced(transmitted, copy);
    emit traced(transmitted, copy);
  });
}

}  // namespace tolvane::qt
