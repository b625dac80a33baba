// The control as a Qt object: a Modbus on the event loop it is given (a qt::QtLoop on the GUI
// thread, normally), on the Linux serial port, with a Qt desktop for its message boxes and About
// box. Its members are made from the control's lists (tolvane/control/EventList.h and
// MemberList.h):
//
// - One signal per event, with its arguments in Qt types: arrays are QLists of their element, e.g.
//     FC03ReadHoldingRegisterRespond4X(qint32 TransactionID, qint16 CommStatus,
//                                      qint16 CommError, QList<qint16> RegisterData,
//                                      qint16 RegistersCount)
// - The control's properties as Q_PROPERTYs of the same names (qint16 or qint32; no WRITE for
//   CommStatus and CommError, whose writes change nothing), each with a <Name>Changed signal that
//   fires whenever its value changes, whatever changed it (a call, a reply, a timeout). The
//   enumerations' properties hold their members' values (EnumBaudRate::BPS__19200 is 7).
// - The methods as slots of the same names and parameters, the requests returning the
//   transaction number (0: refused). Arrays are QLists whose first element is index 0.
//
// Failures of the control show as its message box, as everywhere; nothing here throws.
#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "tolvane/control/EventList.h"
#include "tolvane/control/MemberList.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane::qt {

class QtDesktop;

// The Qt type of each kind of the member list: TOLVANE_QT_TYPE_<kind> for a value,
// TOLVANE_QT_PARAMETER_<kind> for a slot's parameter.
#define TOLVANE_QT_TYPE_UI1 quint8
#define TOLVANE_QT_TYPE_I2 qint16
#define TOLVANE_QT_TYPE_I4 qint32
#define TOLVANE_QT_TYPE_Bool bool
#define TOLVANE_QT_PARAMETER_UI1 quint8
#define TOLVANE_QT_PARAMETER_I2 qint16
#define TOLVANE_QT_PARAMETER_Bool bool
#define TOLVANE_QT_PARAMETER_UI1Array const QList<quint8>&
#define TOLVANE_QT_PARAMETER_I2Array const QList<qint16>&
#define TOLVANE_QT_PARAMETER_BoolArray const QList<bool>&
#define TOLVANE_QT_PARAMETER(kind, parameter) TOLVANE_QT_PARAMETER_##kind parameter

class ModbusObject : public QObject {
  Q_OBJECT
#define TOLVANE_QT_PROPERTY_Taken(name, kind) \
  Q_PROPERTY(TOLVANE_QT_TYPE_##kind name READ name WRITE set##name NOTIFY name##Changed)
#define TOLVANE_QT_PROPERTY_Ignored(name, kind) \
  Q_PROPERTY(TOLVANE_QT_TYPE_##kind name READ name NOTIFY name##Changed)
#define TOLVANE_QT_PROPERTY(name, type, kind, writes, ...) TOLVANE_QT_PROPERTY_##writes(name, kind)
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_PROPERTY)
#undef TOLVANE_QT_PROPERTY
#undef TOLVANE_QT_PROPERTY_Taken
#undef TOLVANE_QT_PROPERTY_Ignored
  // false while a designer shows the control, true in the running program.
  Q_PROPERTY(bool UserMode READ UserMode CONSTANT)

 public:
  // ports: the devices that CommPort numbers open (COM1 -> /dev/ttyUSB0, or a pty). The loop
  // outlives the object.
  ModbusObject(EventLoop& loop, posix::PortMap ports, bool userMode = true,
               QObject* parent = nullptr);
  ~ModbusObject() override;

  // The properties' accessors: Name() and, where a write is taken, setName(value).
#define TOLVANE_QT_SETTER_Taken(name, kind) void set##name(TOLVANE_QT_TYPE_##kind value);
#define TOLVANE_QT_SETTER_Ignored(name, kind)
#define TOLVANE_QT_ACCESSORS(name, type, kind, writes, ...) \
  TOLVANE_QT_TYPE_##kind name() const;                      \
  TOLVANE_QT_SETTER_##writes(name, kind)
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_ACCESSORS)
#undef TOLVANE_QT_ACCESSORS
#undef TOLVANE_QT_SETTER_Taken
#undef TOLVANE_QT_SETTER_Ignored
  bool UserMode() const;

  // The window the message boxes and the About box belong to (the control's face sets itself).
  void Owner(QWidget* window);
  // What the wrapper does not show: the control, its loop, its desktop and its serial port
  // (OutputGap, Settings, DevicePath...).
  Modbus& Control();
  EventLoop& Loop();
  QtDesktop& Desktop();
  posix::SerialPort& Port();
  // The container's side of the control's size rule: asks for a size, returns the one it took.
  ControlSize SetSize(int widthTwips, int heightTwips);

 public slots:
#define TOLVANE_QT_REQUEST_SLOT(name, event, ...) \
  qint32 name(TOLVANE_EACH_PARAMETER(TOLVANE_QT_PARAMETER, __VA_ARGS__));
#define TOLVANE_QT_ACTION_SLOT(name) void name();
  TOLVANE_MODBUS_METHODS(TOLVANE_QT_REQUEST_SLOT, TOLVANE_QT_ACTION_SLOT)
#undef TOLVANE_QT_REQUEST_SLOT
#undef TOLVANE_QT_ACTION_SLOT

 signals:
  // The events, from the one list of them.
#define TOLVANE_QT_DATA_SIGNAL(id, name, element, dataName, countName)                          \
  void name(qint32 TransactionID, qint16 CommStatus, qint16 CommError, QList<element> dataName, \
            qint16 countName);
#define TOLVANE_QT_STATUS_SIGNAL(id, name, transaction) \
  void name(qint32 TransactionID, qint16 CommStatus, qint16 CommError);
  TOLVANE_MODBUS_EVENTS(TOLVANE_QT_DATA_SIGNAL, TOLVANE_QT_STATUS_SIGNAL)
#undef TOLVANE_QT_DATA_SIGNAL
#undef TOLVANE_QT_STATUS_SIGNAL

  // <Name>Changed(value) for each property.
#define TOLVANE_QT_CHANGED_SIGNAL(name, type, kind, ...) \
  void name##Changed(TOLVANE_QT_TYPE_##kind name);
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_CHANGED_SIGNAL)
#undef TOLVANE_QT_CHANGED_SIGNAL

  // The bytes on the line, while something listens: transmitted (true) or received.
  void Traced(bool transmitted, QByteArray bytes);

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  struct State;
  // Emits <Name>Changed for each property whose value differs from the last one told.
  void Refresh();
  void UpdateTrace();
  template <typename Call>
  auto Calling(Call&& call);

  std::unique_ptr<State> state_;
};

}  // namespace tolvane::qt
