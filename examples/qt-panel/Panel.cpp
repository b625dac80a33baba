/*
 * Builds an operator window on one Modbus slave and drives it from the signals of the control.
 * Open makes a fresh control through Connect, applies the line settings and opens the port.
 * LineState then starts or stops the poll timer as the line comes up or goes down. Polls, coil
 * clicks and table edits go through one queue, which Next sends one request at a time. A reply
 * signal ends in Finished, which clears waiting_ and schedules the next send. The widgets must
 * exist before Open runs, because its handlers write to them.
 */
#include "Panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "tolvane/control/Enums.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/qt/ModbusWidget.h"

namespace panel {

using tolvane::qt::ModbusObject;

namespace {

// A choice per member of one of the control's enumerations, shown by its settings text.
#define PANEL_ADD_CHOICE(member, value, text) box->addItem(text, value);
// The list macro expands PANEL_ADD_CHOICE once per member, and that macro refers to the local
// named box, so the two must keep the same name. Item data holds the enumeration's integer, which
// findData uses to preselect the default and Open later casts back.
#define PANEL_CHOICES(list, chosen)                                \
  [] {                                                             \
    auto* box = new QComboBox;                                     \
    list(PANEL_ADD_CHOICE);                                        \
    box->setCurrentIndex(box->findData(static_cast<int>(chosen))); \
    return box;                                                    \
  }()

// Codes without a case of their own are split by kStatusLineError: from that value up they read as
// a line error, below it as a line event.
QString StatusText(qint16 status) {
  switch (status) {
    case tolvane::kStatusReady:
      return "ready";
    case tolvane::kStatusGoodReply:
      return "good reply";
    case tolvane::kStatusWaiting:
      return "waiting for the reply";
    case tolvane::kStatusResent:
      return "resent after a damaged reply";
    case tolvane::kStatusGaveUp:
      return "gave up after resending";
    case tolvane::kStatusTimedOut:
      return "no reply (timed out)";
    default:
      return status >= tolvane::kStatusLineError ? "line error" : "line event";
  }
}

}  // namespace

Panel::Panel(const QString& device, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Tolvane panel");
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(LineBar());

  auto* reading = new QHBoxLayout;
  start_ = new QSpinBox;
  start_->setRange(0, 65535);
  count_ = new QSpinBox;
  // 125 registers is the most that one Modbus read of holding registers may ask for.
  count_->setRange(1, 125);
  count_->setValue(10);
  every_ = new QSpinBox;
  every_->setRange(50, 60000);
  every_->setSingleStep(50);
  every_->setValue(500);
  every_->setSuffix(" ms");
  coil_ = new QCheckBox("Coil 0");
  reading->addWidget(new QLabel("Holding registers from"));
  reading->addWidget(start_);
  reading->addWidget(new QLabel("count"));
  reading->addWidget(count_);
  reading->addWidget(new QLabel("every"));
  reading->addWidget(every_);
  reading->addStretch();
  reading->addWidget(coil_);
  layout->addLayout(reading);

  registers_ = new QTableWidget(0, 2);
  registers_->setHorizontalHeaderLabels({"Register", "Value"});
  registers_->horizontalHeader()->setStretchLastSection(true);
  registers_->verticalHeader()->hide();
  registers_->verticalHeader()->setDefaultSectionSize(24);
  layout->addWidget(registers_);
  setCentralWidget(central);

  trace_ = new QPlainTextEdit;
  trace_->setReadOnly(true);
  // Beyond 500 lines the oldest are dropped, so a long session does not grow the trace without
  // limit.
  trace_->setMaximumBlockCount(500);
  trace_->setFont(QFont("DejaVu Sans Mono", 9));
  auto* dock = new QDockWidget("Trace");
  dock->setWidget(trace_);
  addDockWidget(Qt::BottomDockWidgetArea, dock);

  status_ = new QLabel("closed");
  lastEvent_ = new QLabel;
  statusBar()->addWidget(status_);
  statusBar()->addPermanentWidget(lastEvent_);

  connect(&poller_, &QTimer::timeout, this, &Panel::Poll);
  // Changes the period of a running timer, but does not start a stopped one, so editing this while
  // the line is closed causes no polling.
  connect(every_, &QSpinBox::valueChanged, &poller_, qOverload<int>(&QTimer::setInterval));
  connect(registers_, &QTableWidget::itemChanged, this, &Panel::RegisterEdited);
  // clicked comes from the user alone. toggled would also fire when a reply calls setChecked, and
  // the panel would then write back the coil it had just read.
  connect(coil_, &QCheckBox::clicked, this, [this](bool on) {
    Queue([this, on] { return modbus_->FC05_ForceSingleCoil_0X(slave_->value(), 0, on); }, "FC05");
  });
  device_->setText(device);
  // The size it was drawn for, less where the screen is smaller (a laptop at 144 dpi has 533
  // logical pixels of height): a tenth is left for the window manager's frame.
  const QSize room = screen()->availableGeometry().size() * 0.9;
  resize(QSize(660, 640).boundedTo(room));
  // The registers first: the trace takes a quarter of the height.
  resizeDocks({dock}, {height() / 4}, Qt::Vertical);
  // Comes last because opening can change the status labels, the button and the table straight
  // away.
  if (!device.isEmpty()) Open();
}

Panel::~Panel() = default;

QWidget* Panel::LineBar() {
  auto* bar = new QWidget;
  auto* form = new QHBoxLayout(bar);
  form->setContentsMargins(0, 0, 0, 0);
  device_ = new QLineEdit;
  device_->setPlaceholderText("/dev/ttyUSB0 or tcp://HOST:PORT");
  baud_ = PANEL_CHOICES(TOLVANE_ENUM_BAUD_RATE, tolvane::EnumBaudRate::BPS___9600);
  parity_ = PANEL_CHOICES(TOLVANE_ENUM_PARITY, tolvane::EnumParity::None);
  dataBits_ = PANEL_CHOICES(TOLVANE_ENUM_DATA_BIT, tolvane::EnumDataBit::DataBit_8);
  stopBits_ = PANEL_CHOICES(TOLVANE_ENUM_STOP_BIT, tolvane::EnumStopBit::StopBit_1);
  slave_ = new QSpinBox;
  // Single slave addresses run from 1 to 247. Address 0 is the Modbus broadcast, which gets no
  // reply.
  slave_->setRange(1, 247);
  open_ = new QPushButton("Open");
  auto* about = new QPushButton("About");
  form->addWidget(new QLabel("Port"));
  form->addWidget(device_, 1);
  form->addWidget(baud_);
  form->addWidget(parity_);
  form->addWidget(dataBits_);
  form->addWidget(stopBits_);
  form->addWidget(new QLabel("Slave"));
  form->addWidget(slave_);
  form->addWidget(open_);
  form->addWidget(about);
  connect(open_, &QPushButton::clicked, this, [this] {
    using State = ModbusObject::State;
    if (modbus_ && (modbus_->state() == State::Open || modbus_->state() == State::Connecting)) {
      Close();
    } else {
      Open();  // a lost line too: a new opening
    }
  });
  connect(about, &QPushButton::clicked, this, [this] {
    // The About box needs a control but not an open line, so one is made only if none exists yet.
    // An existing control is left alone, with its line undisturbed.
    if (!modbus_ && !Connect()) return;
    modbus_->About();
  });
  return bar;
}

QString Panel::Status() const {
  return status_->text();
}

QString Panel::LastEvent() const {
  return lastEvent_->text();
}

// A new control for the port spec: the devices a control opens are given when it is made.
bool Panel::Connect() {
  tolvane::posix::PortMap ports;
  const QString spec = device_->text().trimmed();
  try {
    // An empty spec is not an error here: the map stays empty and a control is still made.
    if (!spec.isEmpty()) ports.Map(1, spec.toStdString());
  } catch (const tolvane::RuntimeFailure& failure) {
    status_->setText(QString::fromStdString(failure.Description()));
    return false;
  }
  // Queued requests call whatever modbus_ points to when they run, so they must go before it is
  // replaced. Clearing waiting_ matters too: the reply it waits for belongs to the old control.
  StopPolling();
  // The widget was built on a reference to the old control, so it goes before that control does.
  delete face_;
  face_ = nullptr;
  modbus_ = std::make_unique<ModbusObject>(loop_, std::move(ports));
  face_ = new tolvane::qt::ModbusWidget(*modbus_);
  face_->setToolTip("Tolvane Modbus RTU Master");
  statusBar()->insertWidget(0, face_);

  // These connections end with the control they are made on, which is why they are made again for
  // every new one.
  ModbusObject* m = modbus_.get();
  connect(m, &ModbusObject::stateChanged, this, &Panel::LineState);
  connect(m, &ModbusObject::CommStatusChanged, this, [this](qint16 status) {
    // Outside the Open state the label holds what LineState wrote, such as the reason for a loss,
    // and a late status must not overwrite it.
    if (modbus_->state() == ModbusObject::State::Open) status_->setText(StatusText(status));
  });
  connect(m, &ModbusObject::errorOccurred, this,
          [this](qint32 number, const QString& routine, const QString&) {
            // Next compares this count before and after a send to learn whether the failure has
            // already been reported.
            ++failures_;
            lastEvent_->setText(QString("%1 @ %2").arg(number).arg(routine));
          });
  connect(m, &ModbusObject::FC03ReadHoldingRegisterRespond4X, this,
          [this](qint32, qint16 status, qint16, const QList<qint16>& data, qint16) {
            if (status == tolvane::kStatusGoodReply) ShowRegisters(data);
            Finished("FC03ReadHoldingRegisterRespond4X", status);
          });
  connect(m, &ModbusObject::FC01ReadCoilStatusRespond0X, this,
          [this](qint32, qint16 status, qint16, const QList<bool>& coils, qint16) {
            if (status == tolvane::kStatusGoodReply && !coils.isEmpty()) {
              coil_->setChecked(coils.front());
              // Counted on the coil reply because Poll queues FC01 behind FC03, so the register
              // read of that turn has already been tried.
              ++polls_;
            }
            Finished("FC01ReadCoilStatusRespond0X", status);
          });
  connect(
      m, &ModbusObject::FC05ForceSingleCoilRespond0X, this,
      [this](qint32, qint16 status, qint16) { Finished("FC05ForceSingleCoilRespond0X", status); });
  connect(m, &ModbusObject::FC06PresetSingleRegisterRespond4X, this,
          [this](qint32, qint16 status, qint16) {
            Finished("FC06PresetSingleRegisterRespond4X", status);
          });
  connect(m, &ModbusObject::CommPortEventError, this, [this](qint32, qint16 status, qint16 error) {
    // A line error's code is in CommError; a line event's in CommStatus.
    lastEvent_->setText(QString("CommPortEventError %1").arg(error ? error : status));
  });
  connect(m, &ModbusObject::Traced, this, &Panel::Trace);
  return true;
}

void Panel::Open() {
  if (!Connect()) return;
  // Connect has just made a new control, so the settings are applied on each opening, before
  // OpenPort. Changing a box while the line is open takes effect at the next opening.
  modbus_->setBaudRate(static_cast<ModbusObject::EnumBaudRate>(baud_->currentData().toInt()));
  modbus_->setParity(static_cast<ModbusObject::EnumParity>(parity_->currentData().toInt()));
  modbus_->setDataBit(static_cast<ModbusObject::EnumDataBit>(dataBits_->currentData().toInt()));
  modbus_->setStopBit(static_cast<ModbusObject::EnumStopBit>(stopBits_->currentData().toInt()));
  modbus_->setRespondTimeOut(1000);
  // A failure shows the control's message box; an opening goes on in LineState.
  modbus_->OpenPort();
}

void Panel::Close() {
  StopPolling();
  if (modbus_) modbus_->ClosePort();
}

void Panel::LineState(ModbusObject::State state, const QString& reason) {
  using State = ModbusObject::State;
  open_->setText(state == State::Open || state == State::Connecting ? "Close" : "Open");
  switch (state) {
    case State::Closed:
      StopPolling();
      status_->setText("closed");
      break;
    case State::Connecting:
      status_->setText("connecting to " + QString::fromStdString(modbus_->Port().DevicePath()));
      break;
    case State::Open:
      status_->setText("open");
      polls_ = 0;
      poller_.start(every_->value());
      // The timer first fires after a whole interval, so this reads at once instead of leaving the
      // table empty until then.
      Poll();
      break;
    case State::Lost:
      StopPolling();
      status_->setText("lost: " + reason + " (Open tries again)");
      break;
  }
}

void Panel::StopPolling() {
  poller_.stop();
  queue_.clear();
  // A reply still due may not come once the line is down, and a flag left set would make Poll skip
  // every later turn. sending_ is not touched: this can run inside a request, and Next resets that
  // flag itself when the call returns.
  waiting_ = false;
}

void Panel::Poll() {
  // A slow line or slave skips a turn rather than letting reads pile up.
  if (waiting_ || sending_ || !queue_.empty()) return;
  // FC03 goes out from within this call. FC01 then normally stays queued until the reply to FC03
  // reaches Finished; if FC03 was refused, it is sent directly.
  Queue(
      [this] {
        return modbus_->FC03_ReadHoldingRegister_4X(slave_->value(), start_->value(),
                                                    count_->value());
      },
      "FC03");
  Queue([this] { return modbus_->FC01_ReadCoilStatus_0X(slave_->value(), 0, 1); }, "FC01");
}

void Panel::Queue(std::function<qint32()> request, const QString& what) {
  // A request made while the line is not open is dropped, not kept for the next opening.
  if (!modbus_ || modbus_->state() != ModbusObject::State::Open) return;
  queue_.emplace_back(std::move(request), what);
  Next();
}

void Panel::Next() {
  if (waiting_ || sending_ || queue_.empty()) return;
  // Moved out and popped before it runs, since the call may run Qt's loop, where a lost line
  // clears queue_.
  auto [request, what] = std::move(queue_.front());
  queue_.pop_front();
  sending_ = true;
  const int failures = failures_;
  const bool sent = request() != 0;
  sending_ = false;
  // The line may have been lost while the call ran; its queue is gone then.
  if (!modbus_ || modbus_->state() != ModbusObject::State::Open) return;
  waiting_ = sent;
  // If errorOccurred came during the call, its number and routine are already in the label and say
  // more than "refused".
  if (!sent && failures_ == failures) lastEvent_->setText(what + " refused");
}

void Panel::Finished(const QString& event, qint16 status) {
  lastEvent_->setText(QString("%1: %2").arg(event, StatusText(status)));
  waiting_ = false;
  // The control still counts the query as outstanding while its event runs.
  QMetaObject::invokeMethod(this, &Panel::Next, Qt::QueuedConnection);
}

void Panel::ShowRegisters(const QList<qint16>& values) {
  // Filling cells emits itemChanged just as typing does. Without this flag RegisterEdited would
  // write the values just read back to the slave.
  showing_ = true;
  registers_->setRowCount(static_cast<int>(values.size()));
  for (int row = 0; row < values.size(); ++row) {
    auto* address = new QTableWidgetItem(QString::number(start_->value() + row));
    address->setFlags(Qt::ItemIsEnabled);
    registers_->setItem(row, 0, address);
    QTableWidgetItem* value = registers_->item(row, 1);
    // Rows added by setRowCount have no items yet. The table owns those given to it.
    if (!value) registers_->setItem(row, 1, value = new QTableWidgetItem);
    // Only a change reaches an open editor, so a value being typed over stays while it holds.
    const QString text = QString::number(values[row]);
    if (value->text() != text) value->setText(text);
  }
  showing_ = false;
}

void Panel::RegisterEdited(QTableWidgetItem* item) {
  if (showing_ || item->column() != 1) return;
  bool ok = false;
  const int value = item->text().toInt(&ok);
  // Both signed and unsigned notation are accepted. 65535 becomes -1 as a qint16, the same 16
  // bits, and the next read shows it as -1. A refused text stays in its cell until a read replaces
  // it.
  if (!ok || value < -32768 || value > 65535) {
    lastEvent_->setText("a register holds -32768 to 65535");
    return;
  }
  // Addresses above 32767 wrap to negative with the same bits: start 40000, row 0 gives -25536.
  // Address and value are fixed at the edit, while the slave number is read when the request is
  // sent.
  const auto address = static_cast<qint16>(start_->value() + item->row());
  Queue(
      [this, address, value] {
        return modbus_->FC06_PresetSingleRegister_4X(slave_->value(), address,
                                                     static_cast<qint16>(value));
      },
      "FC06");
}

void Panel::Trace(bool transmitted, const QByteArray& bytes) {
  // Bytes appear as spaced upper-case hex, so 01 03 0a sent becomes "TX 01 03 0A".
  trace_->appendPlainText(QString(transmitted ? "TX " : "RX ") + bytes.toHex(' ').toUpper());
}

}  // namespace panel
