#include "tolvane/qt/ModbusObject.h"

#include <QByteArray>
#include <QMetaMethod>

#include <array>
#include <utility>
#include <vector>

#include "tolvane/host/LineSite.h"
#include "tolvane/platform/qt/QtDesktop.h"

namespace tolvane::qt {

namespace {

template <typename T>
QList<T> ToList(const std::vector<T>& values) {
  return QList<T>(values.begin(), values.end());
}

// A slot's argument as the control takes it.
template <typename T>
HostArray<T> ToControl(const QList<T>& values) {
  return HostArray<T>(std::vector<T>(values.begin(), values.end()));
}
template <typename T>
T ToControl(T value) {
  return value;
}

// The property values last told, by PropertyId, to tell only changes.
using Shown = std::array<qint32, kPropertyCount>;

}  // namespace

// Turns the control's events into the object's signals.
class EventRelay : public ModbusEvents {
 public:
  explicit EventRelay(ModbusObject& object) : object_(object) {}

#define TOLVANE_QT_DATA_RELAY(id, name, element, dataName, countName)                     \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError,  \
            const std::vector<element>& dataName, std::int16_t countName) override {      \
    emit object_.name(TransactionID, CommStatus, CommError, ToList(dataName), countName); \
  }
#define TOLVANE_QT_STATUS_RELAY(id, name, transaction)                                   \
  void name(std::int32_t TransactionID, std::int16_t CommStatus, std::int16_t CommError) \
      override {                                                                         \
    emit object_.name(TransactionID, CommStatus, CommError);                             \
  }
  TOLVANE_MODBUS_EVENTS(TOLVANE_QT_DATA_RELAY, TOLVANE_QT_STATUS_RELAY)
#undef TOLVANE_QT_DATA_RELAY
#undef TOLVANE_QT_STATUS_RELAY

 private:
  ModbusObject& object_;
};

struct ModbusObject::State {
  State(ModbusObject& object, EventLoop& loop, posix::PortMap ports, bool userMode)
      : loop(loop),
        relay(object),
        site(loop, std::move(ports), desktop, &relay, {.userMode = userMode}) {}
  ~State() { site.Control().Advise(nullptr); }

  Shown Now() const {
    const Modbus& m = site.Control();
#define TOLVANE_QT_VALUE(name, ...) static_cast<qint32>(m.name()),
    return {TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_VALUE)};
#undef TOLVANE_QT_VALUE
  }

  EventLoop& loop;
  QtDesktop desktop;
  EventRelay relay;
  host::LineSite site;
  Shown shown{};
  bool tracing = false;
};

ModbusObject::ModbusObject(EventLoop& loop, posix::PortMap ports, bool userMode, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(*this, loop, std::move(ports), userMode)) {
  state_->shown = state_->Now();
  // Replies and timeouts change the status from inside the loop's handlers.
  state_->site.AfterNotice([this] { Refresh(); });
}

ModbusObject::~ModbusObject() {
  state_->site.AfterNotice({});
}

template <typename Call>
auto ModbusObject::Calling(Call&& call) {
  if constexpr (std::is_void_v<decltype(call(state_->site.Control()))>) {
    call(state_->site.Control());
    Refresh();
  } else {
    auto result = call(state_->site.Control());
    Refresh();
    return result;
  }
}

void ModbusObject::Refresh() {
  const Shown now = state_->Now();
  const Shown before = std::exchange(state_->shown, now);
  if (now == before) return;
#define TOLVANE_QT_TELL(name, type, kind, ...)                                          \
  if (const auto i = static_cast<std::size_t>(PropertyId::name); now[i] != before[i]) { \
    emit name##Changed(static_cast<TOLVANE_QT_TYPE_##kind>(now[i]));                    \
  }
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_TELL)
#undef TOLVANE_QT_TELL
}

#define TOLVANE_QT_SETTER_Taken(name, type, kind)                  \
  void ModbusObject::set##name(TOLVANE_QT_TYPE_##kind value) {     \
    Calling([&](Modbus& m) { m.name(static_cast<type>(value)); }); \
  }
#define TOLVANE_QT_SETTER_Ignored(name, type, kind)
#define TOLVANE_QT_ACCESSORS(name, type, kind, writes, ...)                    \
  TOLVANE_QT_TYPE_##kind ModbusObject::name() const {                          \
    return static_cast<TOLVANE_QT_TYPE_##kind>(state_->site.Control().name()); \
  }                                                                            \
  TOLVANE_QT_SETTER_##writes(name, type, kind)
TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_ACCESSORS)
#undef TOLVANE_QT_ACCESSORS
#undef TOLVANE_QT_SETTER_Taken
#undef TOLVANE_QT_SETTER_Ignored

bool ModbusObject::UserMode() const {
  return state_->site.UserMode();
}

void ModbusObject::Owner(QWidget* window) {
  state_->desktop.Owner(window);
}
Modbus& ModbusObject::Control() {
  return state_->site.Control();
}
EventLoop& ModbusObject::Loop() {
  return state_->loop;
}
QtDesktop& ModbusObject::Desktop() {
  return state_->desktop;
}
posix::SerialPort& ModbusObject::Port() {
  return state_->site.Port();
}
ControlSize ModbusObject::SetSize(int widthTwips, int heightTwips) {
  return state_->site.SetSize(widthTwips, heightTwips);
}

#define TOLVANE_QT_FORWARD(kind, parameter) ToControl(parameter)
#define TOLVANE_QT_REQUEST_SLOT(name, event, ...)                                        \
  qint32 ModbusObject::name(TOLVANE_EACH_PARAMETER(TOLVANE_QT_PARAMETER, __VA_ARGS__)) { \
    return Calling([&](Modbus& m) {                                                      \
      return m.name(TOLVANE_EACH_PARAMETER(TOLVANE_QT_FORWARD, __VA_ARGS__));            \
    });                                                                                  \
  }
#define TOLVANE_QT_ACTION_SLOT(name)      \
  void ModbusObject::name() {             \
    Calling([](Modbus& m) { m.name(); }); \
  }
TOLVANE_MODBUS_METHODS(TOLVANE_QT_REQUEST_SLOT, TOLVANE_QT_ACTION_SLOT)
#undef TOLVANE_QT_REQUEST_SLOT
#undef TOLVANE_QT_ACTION_SLOT
#undef TOLVANE_QT_FORWARD

// The trace costs a copy of every byte sequence: it runs only while Traced has a receiver.
void ModbusObject::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&ModbusObject::Traced)) UpdateTrace();
}
void ModbusObject::disconnectNotify(const QMetaMethod&) {
  UpdateTrace();  // told an invalid method when everything is disconnected at once
}

void ModbusObject::UpdateTrace() {
  const bool wanted = isSignalConnected(QMetaMethod::fromSignal(&ModbusObject::Traced));
  if (wanted == state_->tracing) return;
  state_->tracing = wanted;
  if (!wanted) {
    state_->site.Port().Trace({});
    return;
  }
  state_->site.Port().Trace([this](bool transmitted, const ByteBuffer& bytes) {
    emit Traced(transmitted, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size())));
  });
}

}  // namespace tolvane::qt
