// The control as a Qt object: a Modbus on the event loop it is given (a qt::QtLoop on the GUI
// thread, normally), on the Linux serial port, with a Qt desktop for its message boxes and About
// box. Its members are made from the control's lists (tolvane/control/EventList.h and
// MemberList.h), shown in Qt's terms as tolvane/qt/QtMembers.h says:
//
// - One signal per event, with its arguments in Qt types: arrays are QLists of their element, e.g.
//     FC03ReadHoldingRegisterRespond4X(qint32 TransactionID, qint16 CommStatus,
//                                      qint16 CommError, QList<qint16> RegisterData,
//                                      qint16 RegistersCount)
//   and its twin for QML, fc03ReadHoldingRegisterRespond4X, emitted right after it.
// - The control's properties as Q_PROPERTYs of the same names (no WRITE for CommStatus and
//   CommError, whose writes change nothing); the enumerations' properties hold the Q_ENUMs
//   below. Each has a <Name>Changed signal (and its twin, commStatusChanged...) that fires
//   whenever its value changes, whatever changed it (a call, a reply, a timeout).
// - The methods as slots of the same names and parameters, the requests returning the
//   transaction number (0: refused). Arrays are QLists whose first element is index 0.
// - state (closed, connecting, open, lost) with the reason of a lost line, told by
//   stateChanged; each failure the control traps, told by errorOccurred before its message box.
//
// Nothing here throws. In an application without widgets (a QCoreApplication, or a QML
// application on a QGuiApplication) a trapped failure is told by errorOccurred and written to
// the log (qWarning, category "tolvane") instead of a message box.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string_view>

#include "tolvane/control/Enums.h"
#include "tolvane/control/EventList.h"
#include "tolvane/control/MemberList.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"
#include "tolvane/qt/QtMembers.h"

namespace tolvane::qt {

class QtDesktop;

class ModbusObject : public QObject {
  Q_OBJECT

 public:
  // The control's enumerations, with its members and values (EnumBaudRate::BPS__19200 is 7).
  // A property takes any value; one outside its enumeration has no name.
#define TOLVANE_QT_ENUM_MEMBER(member, value, text) member = value,
#define TOLVANE_QT_ENUM(name, members)                          \
  enum class name : qint32 { members(TOLVANE_QT_ENUM_MEMBER) }; \
  Q_ENUM(name)
  TOLVANE_ENUMERATIONS(TOLVANE_QT_ENUM)
#undef TOLVANE_QT_ENUM
#undef TOLVANE_QT_ENUM_MEMBER

  // The CommStatus values by name (ModbusObject.GoodReply in QML). CommStatus stays an integer:
  // a line event stores its own code there (below 1000).
#define TOLVANE_QT_STATUS(name, value) name = value,
  enum class Status : qint16 { TOLVANE_COMM_STATUSES(TOLVANE_QT_STATUS) };
  Q_ENUM(Status)
#undef TOLVANE_QT_STATUS

  // Where the line stands. Connecting: a tcp:// port is open and its connection is being made in
  // the background (a device opens at once). Lost: the line has gone (the device vanished, the
  // server closed or could not be reached); the port stays open in name, refusing requests, until
  // ClosePort, after which OpenPort opens it again.
  enum class State { Closed, Connecting, Open, Lost };
  Q_ENUM(State)

 private:
#define TOLVANE_QT_PROPERTY_TYPE(name) TOLVANE_QT_TYPE_OF(TOLVANE_QT_PROPERTY_OF_##name)
#define TOLVANE_QT_PROPERTY_Taken(name) \
  Q_PROPERTY(TOLVANE_QT_PROPERTY_TYPE(name) name READ name WRITE set##name NOTIFY name##Changed)
#define TOLVANE_QT_PROPERTY_Ignored(name) \
  Q_PROPERTY(TOLVANE_QT_PROPERTY_TYPE(name) name READ name NOTIFY name##Changed)
#define TOLVANE_QT_PROPERTY(name, type, kind, writes, ...) TOLVANE_QT_PROPERTY_##writes(name)
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_PROPERTY)
#undef TOLVANE_QT_PROPERTY
#undef TOLVANE_QT_PROPERTY_Taken
#undef TOLVANE_QT_PROPERTY_Ignored
  // false while a designer shows the control, true in the running program.
  Q_PROPERTY(bool UserMode READ UserMode CONSTANT)
  Q_PROPERTY(tolvane::qt::ModbusObject::State state READ state NOTIFY stateChanged)
  // Why the line was lost ("Connection refused", "/dev/ttyUSB0 has gone away"); empty otherwise.
  Q_PROPERTY(QString stateReason READ stateReason NOTIFY stateChanged)

 public:
  // ports: the devices that CommPort numbers open (COM1 -> /dev/ttyUSB0, or a pty). The loop
  // outlives the object.
  ModbusObject(EventLoop& loop, posix::PortMap ports, bool userMode = true,
               QObject* parent = nullptr);
  ~ModbusObject() override;

  // The properties' accessors: Name() and, where a write is taken, setName(value).
#define TOLVANE_QT_SETTER_Taken(name) void set##name(TOLVANE_QT_PROPERTY_TYPE(name) value);
#define TOLVANE_QT_SETTER_Ignored(name)
#define TOLVANE_QT_ACCESSORS(name, type, kind, writes, ...) \
  TOLVANE_QT_PROPERTY_TYPE(name) name() const;              \
  TOLVANE_QT_SETTER_##writes(name)
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_ACCESSORS)
#undef TOLVANE_QT_ACCESSORS
#undef TOLVANE_QT_SETTER_Taken
#undef TOLVANE_QT_SETTER_Ignored
  bool UserMode() const;
  State state() const;
  QString stateReason() const;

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
  // The events, from the one list of them, each with its twin for QML.
#define TOLVANE_QT_EVENT_NAME(name) TOLVANE_QT_QML_NAME(TOLVANE_QT_EVENT_OF_##name)
#define TOLVANE_QT_DATA_PARAMETERS(name, dataName, countName) \
  qint32 TransactionID, qint16 CommStatus, qint16 CommError,  \
      QList<TOLVANE_QT_TYPE_OF(TOLVANE_QT_EVENT_OF_##name)> dataName, qint16 countName
#define TOLVANE_QT_DATA_SIGNAL(id, name, element, dataName, countName) \
  void name(TOLVANE_QT_DATA_PARAMETERS(name, dataName, countName));    \
  void TOLVANE_QT_EVENT_NAME(name)(TOLVANE_QT_DATA_PARAMETERS(name, dataName, countName));
#define TOLVANE_QT_STATUS_SIGNAL(id, name, transaction)                 \
  void name(qint32 TransactionID, qint16 CommStatus, qint16 CommError); \
  void TOLVANE_QT_EVENT_NAME(name)(qint32 TransactionID, qint16 CommStatus, qint16 CommError);
  TOLVANE_MODBUS_EVENTS(TOLVANE_QT_DATA_SIGNAL, TOLVANE_QT_STATUS_SIGNAL)
#undef TOLVANE_QT_DATA_SIGNAL
#undef TOLVANE_QT_STATUS_SIGNAL
#undef TOLVANE_QT_DATA_PARAMETERS

  // <Name>Changed(value) for each property, and its twin for QML, <qmlName>Changed(value).
#define TOLVANE_QT_CHANGED_SIGNAL(name, ...)                               \
  void name##Changed(TOLVANE_QT_PROPERTY_TYPE(name) name);                 \
  void TOLVANE_QT_JOIN(TOLVANE_QT_QML_NAME(TOLVANE_QT_PROPERTY_OF_##name), \
                       Changed)(TOLVANE_QT_PROPERTY_TYPE(name) name);
  TOLVANE_MODBUS_PROPERTIES(TOLVANE_QT_CHANGED_SIGNAL)
#undef TOLVANE_QT_CHANGED_SIGNAL

  // The line's state changed; reason says why a line was lost, and is empty otherwise.
  void stateChanged(tolvane::qt::ModbusObject::State state, const QString& reason);
  // The control trapped a failure: its number, the routine it ended (OpenPort, SendQuery...) and
  // its description; told before the message box, where there is one.
  void errorOccurred(qint32 number, const QString& routine, const QString& description);

  // The bytes on the line, while something listens to either: transmitted (true) or received.
  void Traced(bool transmitted, QByteArray bytes);
  void traced(bool transmitted, QByteArray bytes);

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  struct Parts;
  // Emits <Name>Changed for each property whose value differs from the last one told, and
  // stateChanged when the line's state has.
  void Refresh();
  void UpdateTrace();
  template <typename Call>
  auto Calling(std::string_view routine, Call&& call);

  std::unique_ptr<Parts> parts_;
};

}  // namespace tolvane::qt
