// An operator panel on one Modbus RTU slave: the line and the slave address, a table of holding
// registers read every N milliseconds (edit a value to write it), one coil to toggle, the status
// and the last event in the status bar, the bytes on the line in a dock, and the About box.
// It is driven by the control's signals alone; Qt's loop is the only loop.
//
// It polls only while the line is open: a tcp:// port shows "connecting" until its connection is
// made, and a line that is lost (the slave's device gone, the server unreachable) stops the
// polling once, says why in the status bar and waits for Open. It fits the screen it opens on.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace tolvane::qt {
class ModbusWidget;
}  // namespace tolvane::qt

namespace panel {

class Panel : public QMainWindow {
 public:
  // device: the port spec COM1 opens (a device path, tcp:// or rfc2217://HOST:PORT, options after
  // commas, as `tolvane run --com` takes it); opened at once when not empty.
  explicit Panel(const QString& device, QWidget* parent = nullptr);
  ~Panel() override;

  // Reads completed since the port opened: the table shows the slave's values once it is 1.
  int Polls() const { return polls_; }
  // The poll timer runs, or a request is queued or waited for.
  bool Polling() const { return poller_.isActive() || waiting_ || !queue_.empty(); }
  QTableWidget& Registers() { return *registers_; }
  QLineEdit& Device() { return *device_; }
  // What the status bar says of the line: its state or status, or what is wrong with the spec.
  QString Status() const;
  // The last event or failure the status bar shows.
  QString LastEvent() const;
  tolvane::qt::ModbusObject* Control() { return modbus_.get(); }

  void Open();
  void Close();

 private:
  QWidget* LineBar();
  // False, with the status saying why and the control as it was, when the spec does not parse.
  bool Connect();
  void LineState(tolvane::qt::ModbusObject::State state, const QString& reason);
  void StopPolling();
  void Poll();
  // Runs the next queued request, one at a time: the control refuses while a query waits.
  void Next();
  void Queue(std::function<qint32()> request, const QString& what);
  void Finished(const QString& event, qint16 status);
  void ShowRegisters(const QList<qint16>& values);
  void RegisterEdited(QTableWidgetItem* item);
  void Trace(bool transmitted, const QByteArray& bytes);

  // The control's loop on Qt's, for every control the panel makes; it outlives them.
  tolvane::qt::QtLoop loop_;
  std::unique_ptr<tolvane::qt::ModbusObject> modbus_;
  tolvane::qt::ModbusWidget* face_ = nullptr;
  QLineEdit* device_ = nullptr;
  QComboBox* baud_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* dataBits_ = nullptr;
  QComboBox* stopBits_ = nullptr;
  QSpinBox* slave_ = nullptr;
  QSpinBox* start_ = nullptr;
  QSpinBox* count_ = nullptr;
  QSpinBox* every_ = nullptr;
  QPushButton* open_ = nullptr;
  QCheckBox* coil_ = nullptr;
  QTableWidget* registers_ = nullptr;
  QPlainTextEdit* trace_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* lastEvent_ = nullptr;
  QTimer poller_;
  std::deque<std::pair<std::function<qint32()>, QString>> queue_;
  bool waiting_ = false;
  // A request is being sent: a message box of its failure runs Qt's loop inside the call, and a
  // poll that came meanwhile would send the next one into the same failure.
  bool sending_ = false;
  int failures_ = 0;      // trapped by the control, told in the status bar
  bool showing_ = false;  // the table is being filled, not edited
  int polls_ = 0;
};

}  // namespace panel
