#include "tolvane/qt/ModbusObject.h"

#include <QByteArray>
#include <QMetaMethod>

#include <utility>
#include <vector>

#include "tolvane/host/Site.h"
#include "tolvane/platform/port/LoopTimer.h"
#include "tolvane/platform/posix/SerialPort.h"
#include "tolvane/platform/qt/QtDesktop.h"
#include "tolvane/platform/qt/QtLoop.h"

namespace tolvane::qt {

namespace {

template <typename T>
QList<T> ToList(const std::vector<T>& values) {
  return QList<T>(values.begin(), values.end());
}

template <typename T>
HostArray<T> ToHostArray(const QList<T>& values) {
  return HostArray<T>(std::vector<T>(values.begin(), values.end()));
}

// The property values last told, to tell only changes.
struct Shown {
  qint16 commStatus, commError;
  qint32 respondTimeOut, commPort, baudRate, parity, dataBit, stopBit;
  bool operator==(const Shown&) const = default;
};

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
  State(ModbusObject& object, posix::PortMap ports, bool userMode) : relay(object) {
    auto serial = std::make_unique<posix::SerialPort>(loop, std::move(ports));
    port = serial.get();
    site = std::make_unique<host::Site>(std::move(serial), std::make_unique<port::LoopTimer>(loop),
                                        desktop, userMode);
    site->Control().Advise(&relay);
  }
  ~State() { site->Control().Advise(nullptr); }

  Shown Now() const {
    const Modbus& m = site->Control();
    return {m.CommStatus(),
            m.CommError(),
            m.RespondTimeOut(),
            static_cast<qint32>(m.CommPort()),
            static_cast<qint32>(m.BaudRate()),
            static_cast<qint32>(m.Parity()),
            static_cast<qint32>(m.DataBit()),
            static_cast<qint32>(m.StopBit())};
  }

  QtLoop loop;
  QtDesktop desktop;
  EventRelay relay;
  posix::SerialPort* port = nullptr;  // owned by the control
  std::unique_ptr<host::Site> site;
  Shown shown{};
  bool tracing = false;
};

ModbusObject::ModbusObject(posix::PortMap ports, bool userMode, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(*this, std::move(ports), userMode)) {
  state_->shown = state_->Now();
  // Replies and timeouts change the status from inside the loop's handlers.
  state_->loop.AfterEachHandler([this] { Refresh(); });
}

ModbusObject::~ModbusObject() {
  state_->loop.AfterEachHandler({});
}

template <typename Call>
auto ModbusObject::Calling(Call&& call) {
  if constexpr (std::is_void_v<decltype(call(state_->site->Control()))>) {
    call(state_->site->Control());
    Refresh();
  } else {
    auto result = call(state_->site->Control());
    Refresh();
    return result;
  }
}

void ModbusObject::Refresh() {
  const Shown now = state_->Now();
  const Shown before = std::exchange(state_->shown, now);
  if (now == before) return;
  if (now.commStatus != before.commStatus) emit CommStatusChanged(now.commStatus);
  if (now.commError != before.commError) emit CommErrorChanged(now.commError);
  if (now.respondTimeOut != before.respondTimeOut) emit RespondTimeOutChanged(now.respondTimeOut);
  if (now.commPort != before.commPort) emit CommPortChanged(now.commPort);
  if (now.baudRate != before.baudRate) emit BaudRateChanged(now.baudRate);
  if (now.parity != before.parity) emit ParityChanged(now.parity);
  if (now.dataBit != before.dataBit) emit DataBitChanged(now.dataBit);
  if (now.stopBit != before.stopBit) emit StopBitChanged(now.stopBit);
}

qint16 ModbusObject::CommStatus() const {
  return state_->site->Control().CommStatus();
}
qint16 ModbusObject::CommError() const {
  return state_->site->Control().CommError();
}
qint32 ModbusObject::RespondTimeOut() const {
  return state_->site->Control().RespondTimeOut();
}
void ModbusObject::setRespondTimeOut(qint32 milliseconds) {
  Calling([&](Modbus& m) { m.RespondTimeOut(milliseconds); });
}
qint32 ModbusObject::CommPort() const {
  return static_cast<qint32>(state_->site->Control().CommPort());
}
void ModbusObject::setCommPort(qint32 port) {
  Calling([&](Modbus& m) { m.CommPort(static_cast<EnumCommPort>(port)); });
}
qint32 ModbusObject::BaudRate() const {
  return static_cast<qint32>(state_->site->Control().BaudRate());
}
void ModbusObject::setBaudRate(qint32 rate) {
  Calling([&](Modbus& m) { m.BaudRate(static_cast<EnumBaudRate>(rate)); });
}
qint32 ModbusObject::Parity() const {
  return static_cast<qint32>(state_->site->Control().Parity());
}
void ModbusObject::setParity(qint32 parity) {
  Calling([&](Modbus& m) { m.Parity(static_cast<EnumParity>(parity)); });
}
qint32 ModbusObject::DataBit() const {
  return static_cast<qint32>(state_->site->Control().DataBit());
}
void ModbusObject::setDataBit(qint32 bits) {
  Calling([&](Modbus& m) { m.DataBit(static_cast<EnumDataBit>(bits)); });
}
qint32 ModbusObject::StopBit() const {
  return static_cast<qint32>(state_->site->Control().StopBit());
}
void ModbusObject::setStopBit(qint32 bits) {
  Calling([&](Modbus& m) { m.StopBit(static_cast<EnumStopBit>(bits)); });
}
bool ModbusObject::UserMode() const {
  return state_->site->UserMode();
}

void ModbusObject::Owner(QWidget* window) {
  state_->desktop.Owner(window);
}
Modbus& ModbusObject::Control() {
  return state_->site->Control();
}
QtLoop& ModbusObject::Loop() {
  return state_->loop;
}
QtDesktop& ModbusObject::Desktop() {
  return state_->desktop;
}
posix::SerialPort& ModbusObject::Port() {
  return *state_->port;
}
ControlSize ModbusObject::SetSize(int widthTwips, int heightTwips) {
  return state_->site->SetSize(widthTwips, heightTwips);
}

void ModbusObject::OpenPort() {
  Calling([](Modbus& m) { m.OpenPort(); });
}
void ModbusObject::ClosePort() {
  Calling([](Modbus& m) { m.ClosePort(); });
}
qint32 ModbusObject::FC01_ReadCoilStatus_0X(quint8 SlaveAddress, qint16 StartAddress,
                                            qint16 CoilCount) {
  return Calling(
      [&](Modbus& m) { return m.FC01_ReadCoilStatus_0X(SlaveAddress, StartAddress, CoilCount); });
}
qint32 ModbusObject::FC02_ReadInputStatus_1X(quint8 SlaveAddress, qint16 StartAddress,
                                             qint16 InputCount) {
  return Calling(
      [&](Modbus& m) { return m.FC02_ReadInputStatus_1X(SlaveAddress, StartAddress, InputCount); });
}
qint32 ModbusObject::FC03_ReadHoldingRegister_4X(quint8 SlaveAddress, qint16 StartAddress,
                                                 qint16 RegisterCount) {
  return Calling([&](Modbus& m) {
    return m.FC03_ReadHoldingRegister_4X(SlaveAddress, StartAddress, RegisterCount);
  });
}
qint32 ModbusObject::FC04_ReadInputRegister_3X(quint8 SlaveAddress, qint16 StartAddress,
                                               qint16 RegisterCount) {
  return Calling([&](Modbus& m) {
    return m.FC04_ReadInputRegister_3X(SlaveAddress, StartAddress, RegisterCount);
  });
}
qint32 ModbusObject::FC05_ForceSingleCoil_0X(quint8 SlaveAddress, qint16 CoilAddress, bool OnOff) {
  return Calling(
      [&](Modbus& m) { return m.FC05_ForceSingleCoil_0X(SlaveAddress, CoilAddress, OnOff); });
}
qint32 ModbusObject::FC06_PresetSingleRegister_4X(quint8 SlaveAddress, qint16 RegisterAddress,
                                                  qint16 PresetData) {
  return Calling([&](Modbus& m) {
    return m.FC06_PresetSingleRegister_4X(SlaveAddress, RegisterAddress, PresetData);
  });
}
qint32 ModbusObject::FC0F_ForceMultiCoils_0X(quint8 SlaveAddress, qint16 StartAddress,
                                             qint16 CoilCount, const QList<bool>& CoilsOnOff) {
  return Calling([&](Modbus& m) {
    return m.FC0F_ForceMultiCoils_0X(SlaveAddress, StartAddress, CoilCount,
                                     ToHostArray(CoilsOnOff));
  });
}
qint32 ModbusObject::FC10_PresetMultiRegisters_4X(quint8 SlaveAddress, qint16 StartAddress,
                                                  qint16 RegisterCount,
                                                  const QList<qint16>& RegistersData) {
  return Calling([&](Modbus& m) {
    return m.FC10_PresetMultiRegisters_4X(SlaveAddress, StartAddress, RegisterCount,
                                          ToHostArray(RegistersData));
  });
}
qint32 ModbusObject::FC16_MaskWriteRegister_4X(quint8 SlaveAddress, qint16 RegisterAddress,
                                               qint16 AND_Mask, qint16 OR_Mask) {
  return Calling([&](Modbus& m) {
    return m.FC16_MaskWriteRegister_4X(SlaveAddress, RegisterAddress, AND_Mask, OR_Mask);
  });
}
qint32 ModbusObject::DirectSendData(const QList<quint8>& OutputData) {
  return Calling([&](Modbus& m) { return m.DirectSendData(ToHostArray(OutputData)); });
}
void ModbusObject::About() {
  Calling([](Modbus& m) { m.About(); });
}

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
    state_->port->Trace({});
    return;
  }
  state_->port->Trace([this](bool transmitted, const ByteBuffer& bytes) {
    emit Traced(transmitted, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size())));
  });
}

}  // namespace tolvane::qt
