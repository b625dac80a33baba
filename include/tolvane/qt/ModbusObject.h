// The control as a Qt object: a Modbus on the Qt loop of the thread that creates it (the GUI
// thread), on the Linux serial port, with a Qt desktop for its message boxes and About box.
//
// - One signal per event of tolvane/control/EventList.h, with its arguments in Qt types: arrays
//   are QLists of their element, e.g.
//     FC03ReadHoldingRegisterRespond4X(qint32 TransactionID, qint16 CommStatus,
//                                      qint16 CommError, QList<qint16> RegisterData,
//                                      qint16 RegistersCount)
// - The control's properties as Q_PROPERTYs of the same names, each with a <Name>Changed signal
//   that fires whenever its value changes, whatever changed it (a call, a reply, a timeout).
//   The enumerations' properties hold their members' values (EnumBaudRate::BPS__19200 is 7).
// - The request methods as slots of the same names and parameters, returning the transaction
//   number (0: refused). Arrays are QLists whose first element is index 0.
//
// Failures of the control show as its message box, as everywhere; nothing here throws.
#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "tolvane/control/EventList.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane::qt {

class QtDesktop;
class QtLoop;

class ModbusObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint16 CommStatus READ CommStatus NOTIFY CommStatusChanged)
  Q_PROPERTY(qint16 CommError READ CommError NOTIFY CommErrorChanged)
  Q_PROPERTY(qint32 RespondTimeOut READ RespondTimeOut WRITE setRespondTimeOut NOTIFY
                 RespondTimeOutChanged)
  Q_PROPERTY(qint32 CommPort READ CommPort WRITE setCommPort NOTIFY CommPortChanged)
  Q_PROPERTY(qint32 BaudRate READ BaudRate WRITE setBaudRate NOTIFY BaudRateChanged)
  Q_PROPERTY(qint32 Parity READ Parity WRITE setParity NOTIFY ParityChanged)
  Q_PROPERTY(qint32 DataBit READ DataBit WRITE setDataBit NOTIFY DataBitChanged)
  Q_PROPERTY(qint32 StopBit READ StopBit WRITE setStopBit NOTIFY StopBitChanged)
  // false while a designer shows the control, true in the running program.
  Q_PROPERTY(bool UserMode READ UserMode CONSTANT)

 public:
  // ports: the devices that CommPort numbers open (COM1 -> /dev/ttyUSB0, or a pty).
  explicit ModbusObject(posix::PortMap ports, bool userMode = true, QObject* parent = nullptr);
  ~ModbusObject() override;

  qint16 CommStatus() const;
  qint16 CommError() const;
  qint32 RespondTimeOut() const;
  void setRespondTimeOut(qint32 milliseconds);
  qint32 CommPort() const;
  void setCommPort(qint32 port);
  qint32 BaudRate() const;
  void setBaudRate(qint32 rate);
  qint32 Parity() const;
  void setParity(qint32 parity);
  qint32 DataBit() const;
  void setDataBit(qint32 bits);
  qint32 StopBit() const;
  void setStopBit(qint32 bits);
  bool UserMode() const;

  // The window the message boxes and the About box belong to (the control's face sets itself).
  void Owner(QWidget* window);
  // What the wrapper does not show: the control, its loop, its desktop and its serial port
  // (OutputGap, Settings, DevicePath...).
  Modbus& Control();
  QtLoop& Loop();
  QtDesktop& Desktop();
  posix::SerialPort& Port();
  // The container's side of the control's size rule: asks for a size, returns the one it took.
  ControlSize SetSize(int widthTwips, int heightTwips);

 public slots:
  void OpenPort();
  void ClosePort();
  qint32 FC01_ReadCoilStatus_0X(quint8 SlaveAddress, qint16 StartAddress, qint16 CoilCount);
  qint32 FC02_ReadInputStatus_1X(quint8 SlaveAddress, qint16 StartAddress, qint16 InputCount);
  qint32 FC03_ReadHoldingRegister_4X(quint8 SlaveAddress, qint16 StartAddress,
                                     qint16 RegisterCount);
  qint32 FC04_ReadInputRegister_3X(quint8 SlaveAddress, qint16 StartAddress, qint16 RegisterCount);
  qint32 FC05_ForceSingleCoil_0X(quint8 SlaveAddress, qint16 CoilAddress, bool OnOff);
  qint32 FC06_PresetSingleRegister_4X(quint8 SlaveAddress, qint16 RegisterAddress,
                                      qint16 PresetData);
  qint32 FC0F_ForceMultiCoils_0X(quint8 SlaveAddress, qint16 StartAddress, qint16 CoilCount,
                                 const QList<bool>& CoilsOnOff);
  qint32 FC10_PresetMultiRegisters_4X(quint8 SlaveAddress, qint16 StartAddress,
                                      qint16 RegisterCount, const QList<qint16>& RegistersData);
  qint32 FC16_MaskWriteRegister_4X(quint8 SlaveAddress, qint16 RegisterAddress, qint16 AND_Mask,
                                   qint16 OR_Mask);
  qint32 DirectSendData(const QList<quint8>& OutputData);
  void About();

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

  void CommStatusChanged(qint16 CommStatus);
  void CommErrorChanged(qint16 CommError);
  void RespondTimeOutChanged(qint32 RespondTimeOut);
  void CommPortChanged(qint32 CommPort);
  void BaudRateChanged(qint32 BaudRate);
  void ParityChanged(qint32 Parity);
  void DataBitChanged(qint32 DataBit);
  void StopBitChanged(qint32 StopBit);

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
