// The Qt object in a program without widgets, as a service is: a QCoreApplication and no display.
// It reads registers from `tolvane slave` by signals (the documented string-based connect among
// them), tells trapped failures by errorOccurred and the log, never a box, and tells the line's
// state: open, lost with its reason, a tcp:// connection made in the background or refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaEnum>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/Simulator.h"
#include "support/XWindows.h"
#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"

namespace tolvane::testing {
namespace {

using qt::ModbusObject;
using State = ModbusObject::State;

// Connected by the signatures a Qt user writes in SIGNAL() and SLOT().
class Receiver : public QObject {
  Q_OBJECT

 public slots:
  void Read(qint32 id, qint16 status, qint16, QList<qint16> data, qint16 count) {
    reads.push_back({id, status, data, count});
  }
  void Failed(qint32 number, QString routine, QString description) {
    failures.push_back(std::to_string(number) + " @ " + routine.toStdString() + ": " +
                       description.toStdString());
  }

 public:
  struct Reply {
    qint32 id;
    qint16 status;
    QList<qint16> data;
    qint16 count;
  };
  std::vector<Reply> reads;
  std::vector<std::string> failures;
};

// What the binding writes to the log in category "tolvane", kept for the test.
std::vector<std::string>* logged = nullptr;
void KeepTolvaneMessages(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (logged && context.category && std::string(context.category) == "tolvane") {
    logged->push_back(text.toStdString());
  }
}

class QtHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged = &log;
    previous = qInstallMessageHandler(KeepTolvaneMessages);
  }
  void TearDown() override {
    qInstallMessageHandler(previous);
    logged = nullptr;
  }

  // Every stateChanged of object, as "Open" or "Lost: reason".
  void RecordStates(ModbusObject& object) {
    QObject::connect(&object, &ModbusObject::stateChanged, [this](State state, QString reason) {
      std::string told = QMetaEnum::fromType<State>().valueToKey(static_cast<int>(state));
      if (!reason.isEmpty()) told += ": " + reason.toStdString();
      states.push_back(told);
    });
  }

  qt::QtLoop loop;
  std::vector<std::string> log;
  std::vector<std::string> states;
  QtMessageHandler previous = nullptr;
};

TEST_F(QtHeadlessTest, ReadsByStringConnectedSignalsAndTellsATrappedFailureWithoutABox) {
  Simulator slave;
  ASSERT_FALSE(slave.Spec().empty());
  ModbusObject modbus(loop, posix::PortMap(1, slave.Spec()));
  Receiver receiver;
  ASSERT_TRUE(QObject::connect(
      &modbus,
      SIGNAL(FC03ReadHoldingRegisterRespond4X(qint32, qint16, qint16, QList<qint16>, qint16)),
      &receiver, SLOT(Read(qint32, qint16, qint16, QList<qint16>, qint16))));
  ASSERT_TRUE(QObject::connect(&modbus, SIGNAL(errorOccurred(qint32, QString, QString)), &receiver,
                               SLOT(Failed(qint32, QString, QString))));
  RecordStates(modbus);

  modbus.setDataBit(ModbusObject::EnumDataBit::DataBit_8);
  modbus.OpenPort();
  EXPECT_EQ(modbus.state(), State::Open);
  int written = 0;
  QObject::connect(&modbus, &ModbusObject::FC06PresetSingleRegisterRespond4X,
                   [&](qint32, qint16 status, qint16) { written += status == kStatusGoodReply; });
  ASSERT_NE(modbus.FC06_PresetSingleRegister_4X(1, 5, -1234), 0);
  ASSERT_TRUE(ProcessUntil([&] { return written == 1; }));
  const qint32 read = modbus.FC03_ReadHoldingRegister_4X(1, 0, 10);
  ASSERT_NE(read, 0);
  ASSERT_TRUE(ProcessUntil([&] { return !receiver.reads.empty(); }));
  EXPECT_EQ(receiver.reads.front().id, read);
  EXPECT_EQ(receiver.reads.front().status, kStatusGoodReply);
  EXPECT_EQ(receiver.reads.front().data, (QList<qint16>{0, 0, 0, 0, 0, -1234, 0, 0, 0, 0}));

  // Failures the control traps, and one it does not (About, with no windows to show it in).
  ModbusObject missing(loop, posix::PortMap(1, "/dev/tolvane-no-such-tty"));
  QObject::connect(&missing, SIGNAL(errorOccurred(qint32, QString, QString)), &receiver,
                   SLOT(Failed(qint32, QString, QString)));
  missing.OpenPort();
  EXPECT_EQ(missing.state(), State::Closed);
  modbus.About();
  ASSERT_EQ(receiver.failures.size(), 2u);
  EXPECT_EQ(receiver.failures[0].rfind("8010 @ OpenPort: Device not available: ", 0), 0u)
      << receiver.failures[0];
  EXPECT_EQ(receiver.failures[1], "429 @ About: This desktop cannot show dialog windows");
  EXPECT_EQ(log, receiver.failures);
  EXPECT_EQ(modbus.state(), State::Open);  // the failures changed nothing of it
  EXPECT_EQ(states, (std::vector<std::string>{"Open"}));
}

TEST_F(QtHeadlessTest, ALineThatGoesIsLostWithItsReasonUntilClosed) {
  Simulator slave;
  ASSERT_FALSE(slave.Spec().empty());
  ModbusObject modbus(loop, posix::PortMap(1, slave.Spec()));
  RecordStates(modbus);
  std::vector<qint16> lineEvents;
  QObject::connect(&modbus, &ModbusObject::commPortEventError,
                   [&](qint32, qint16, qint16 error) { lineEvents.push_back(error); });
  std::vector<qint32> failures;
  QObject::connect(
      &modbus, &ModbusObject::errorOccurred,
      [&](qint32 number, const QString&, const QString&) { failures.push_back(number); });

  modbus.OpenPort();
  slave.Kill();
  ASSERT_TRUE(ProcessUntil([&] { return modbus.state() == State::Lost; }));
  EXPECT_EQ(modbus.stateReason().toStdString(), slave.Spec() + " has gone away");
  EXPECT_EQ(lineEvents, (std::vector<qint16>{kCommErrorDeviceGone}));
  EXPECT_EQ(modbus.FC03_ReadHoldingRegister_4X(1, 0, 1), 0);  // refused, told, still lost
  EXPECT_EQ(failures, (std::vector<qint32>{kDeviceNotAvailable}));
  EXPECT_EQ(modbus.state(), State::Lost);
  modbus.ClosePort();
  EXPECT_EQ(modbus.stateReason(), "");
  EXPECT_EQ(states, (std::vector<std::string>{"Open", "Lost: " + slave.Spec() + " has gone away",
                                              "Closed"}));
}

// The control takes no notice of anything after a timeout, the line event included: the object
// still tells that the line is lost.
TEST_F(QtHeadlessTest, ALineThatGoesAfterATimeoutIsLostToo) {
  Simulator slave({"--pty", "--drop", "1"});
  ASSERT_FALSE(slave.Spec().empty());
  ModbusObject modbus(loop, posix::PortMap(1, slave.Spec()));
  modbus.setRespondTimeOut(100);
  modbus.OpenPort();
  ASSERT_NE(modbus.FC03_ReadHoldingRegister_4X(1, 0, 1), 0);
  ASSERT_TRUE(ProcessUntil([&] { return modbus.CommStatus() == kStatusTimedOut; }));
  slave.Kill();
  ASSERT_TRUE(ProcessUntil([&] { return modbus.state() == State::Lost; }));
  EXPECT_EQ(modbus.stateReason().toStdString(), slave.Spec() + " has gone away");
}

// OpenPort returns with the connection still being made; its outcome is told when it comes.
TEST_F(QtHeadlessTest, ATcpLineIsConnectingThenOpenOrLostWithTheReason) {
  Simulator server({"--tcp", "0"});
  ASSERT_FALSE(server.Spec().empty());
  LoopbackListener closed;
  const std::string refused = closed.Spec();
  closed.Close();
  ModbusObject modbus(loop, posix::PortMap(1, server.Spec()));
  ModbusObject nobody(loop, posix::PortMap(1, refused));
  RecordStates(modbus);
  RecordStates(nobody);

  modbus.OpenPort();
  EXPECT_EQ(modbus.state(), State::Connecting);
  ASSERT_TRUE(ProcessUntil([&] { return modbus.state() == State::Open; }));
  int good = 0;
  QObject::connect(&modbus, &ModbusObject::fc04ReadInputRegisterRespond3X,
                   [&](qint32, qint16 status, qint16, const QList<qint16>& data, qint16) {
                     good += status == kStatusGoodReply && data == QList<qint16>{7, 8};
                   });
  ASSERT_NE(modbus.FC04_ReadInputRegister_3X(1, 7, 2), 0);
  ASSERT_TRUE(ProcessUntil([&] { return good == 1; }));
  EXPECT_EQ(states, (std::vector<std::string>{"Connecting", "Open"}));

  states.clear();
  nobody.OpenPort();
  EXPECT_EQ(nobody.state(), State::Connecting);
  ASSERT_TRUE(ProcessUntil([&] { return nobody.state() == State::Lost; }));
  EXPECT_EQ(states, (std::vector<std::string>{"Connecting", "Lost: Connection refused"}));
  EXPECT_TRUE(log.empty());  // a lost line is a state, not a failure
}

// The example is such a program: it prints what it read, or says what failed, and never aborts.
TEST(QtHeadlessExample, ReadsRegistersOrSaysWhyAndExits) {
  const std::string program = std::string(TOLVANE_BINARY_DIR) + "/examples/qt_read_registers";
  Simulator slave;
  ASSERT_FALSE(slave.Spec().empty());
  ChildProcess reads({program, slave.Spec()});
  EXPECT_EQ(reads.Wait(), 0) << reads.Errors();
  EXPECT_NE(reads.Output().find("register 9 = 0\n"), std::string::npos) << reads.Output();

  ChildProcess fails({program, "/dev/tolvane-no-such-tty"});
  EXPECT_EQ(fails.Wait(), 1) << fails.Errors();
  EXPECT_NE(fails.Errors().find("qt_read_registers: 8010 in OpenPort: Device not available"),
            std::string::npos)
      << fails.Errors();
}

}  // namespace
}  // namespace tolvane::testing

// A QCoreApplication, and no display to fall back on.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

#include "QtHeadlessTest.moc"
