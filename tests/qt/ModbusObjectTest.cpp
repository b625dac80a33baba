// The Qt binding: transactions through ModbusObject against `tolvane slave --pty`, seen only
// through its signals while the About box stays open; the property change signals; the face's
// size and pixels; and the object's members against the type library, name for name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/AboutBox.h"
#include "support/Simulator.h"
#include "support/XWindows.h"
#include "tolvane/control/Logo.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"
#include "tolvane/qt/ModbusWidget.h"

namespace tolvane::testing {
namespace {

// The tests set no port number before OpenPort, so the 1 has to be the port a new control starts
// with.
posix::PortMap Com1(const std::string& path) {
  return posix::PortMap(1, path);
}

// The arguments of one FC03 reply signal. The fields keep the signal's parameter order, because
// the handler fills them by position with a braced list.
struct Reply {
  qint32 transaction = 0;
  qint16 status = 0;
  qint16 error = 0;
  QList<qint16> data;
  qint16 count = 0;
};

// The loop and the window are made anew for each test and outlive the ModbusObject, which is a
// local of the test body. A QWidget member needs the QApplication to exist before the fixture is
// constructed.
class ModbusObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.setWindowTitle("panel");
    window.setGeometry(60, 60, 480, 360);
  }
  // Runs after every test, also those that opened no box, so that a modeless box left open cannot
  // be counted by the next one.
  void TearDown() override { EXPECT_TRUE(CloseAboutBox()); }

  qt::QtLoop loop;
  QWidget window;
};

// One write and one read back through the same register, each awaited by its signal before the
// next step. The box is opened first and counted again at the end, which shows that neither
// transaction needed it closed.
TEST_F(ModbusObjectTest, ReadsAndWritesBySignalsWhileTheAboutBoxStaysOpen) {
  Simulator slave;
  ASSERT_FALSE(slave.Spec().empty());
  qt::ModbusObject modbus(loop, Com1(slave.Spec()));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new qt::ModbusWidget(modbus, &window));
  window.show();
  ASSERT_TRUE(WaitUntilPainted(window));

  std::vector<Reply> reads;
  std::vector<std::vector<qint32>> writes;
  std::vector<qint16> statuses;
  // Connected before any query goes out, so that no reply or status change can be missed.
  QObject::connect(&modbus, &qt::ModbusObject::FC03ReadHoldingRegisterRespond4X,
                   [&](qint32 id, qint16 status, qint16 error, QList<qint16> data, qint16 count) {
                     reads.push_back({id, status, error, data, count});
                   });
  QObject::connect(&modbus, &qt::ModbusObject::FC06PresetSingleRegisterRespond4X,
                   [&](qint32 id, qint16 status, qint16 error) {
                     // Widened to qint32 so that id, status and error fit one vector and are
                     // compared in a single expectation.
                     writes.push_back({id, status, error});
                   });
  QObject::connect(&modbus, &qt::ModbusObject::CommStatusChanged,
                   [&](qint16 status) { statuses.push_back(status); });

  // The About box is modeless: the line goes on while it is open.
  modbus.About();
  ASSERT_TRUE(ProcessUntil([&] { return ViewableWindowsNamed(kAboutCaption).size() == 1; }));

  // Not the value a new control has: in the next test the same call is expected to signal a
  // change.
  modbus.setDataBit(qt::ModbusObject::EnumDataBit::DataBit_8);
  modbus.OpenPort();
  ASSERT_TRUE(modbus.Port().PortOpen()) << "the port did not open";
  // The call returns an id at once and the reply comes later through the signal, so the status
  // must still be waiting on the line after next. A zero id fails the test.
  const qint32 written = modbus.FC06_PresetSingleRegister_4X(1, 5, -1234);
  ASSERT_NE(written, 0);
  EXPECT_EQ(modbus.CommStatus(), kStatusWaiting);
  ASSERT_TRUE(ProcessUntil([&] { return !writes.empty(); }));
  EXPECT_EQ(writes.front(), (std::vector<qint32>{written, kStatusGoodReply, 0}));

  // Sent only after the write's reply has come, so the read must find the new value.
  const qint32 read = modbus.FC03_ReadHoldingRegister_4X(1, 0, 10);
  ASSERT_NE(read, 0);
  ASSERT_TRUE(ProcessUntil([&] { return !reads.empty(); }));
  // Ids are consecutive: nothing else was sent in between, so the read has the write's id plus
  // one.
  EXPECT_EQ(read, written + 1);
  EXPECT_EQ(reads.front().transaction, read);
  EXPECT_EQ(reads.front().status, kStatusGoodReply);
  EXPECT_EQ(reads.front().error, 0);
  // Ten registers from 0, so register 5 is at index 5. The value crosses the line as the 16-bit
  // word 0xFB2E and must come back as -1234, not as 64302.
  EXPECT_EQ(reads.front().data, (QList<qint16>{0, 0, 0, 0, 0, -1234, 0, 0, 0, 0}));
  EXPECT_EQ(reads.front().count, 10);
  // Each query: waiting, then ready again once its event has run.
  EXPECT_EQ(statuses,
            (std::vector<qint16>{kStatusWaiting, kStatusReady, kStatusWaiting, kStatusReady}));
  EXPECT_EQ(ViewableWindowsNamed(kAboutCaption).size(), 1u);

  const QWidget* box = AboutWidget();
  ASSERT_NE(box, nullptr);
  // The two rectangles are united so that the picture holds both windows wherever the box was
  // placed.
  const XGeometry g = WindowGeometry(window.winId()), about = WindowGeometry(box->winId());
  SaveScreenshot(GrabScreen(g.Rect().united(about.Rect())), "binding-transaction");
}

// Collects four change signals in one list, so that their order across properties is checked as
// well as their values.
TEST_F(ModbusObjectTest, ChangeSignalsFollowTheControlAlsoWhenTheLoopChangesIt) {
  // The second reply arrives damaged: the resend changes the status from inside the loop, with
  // no event to tell it.
  Simulator slave({"--pty", "--corrupt", "2"});
  ASSERT_FALSE(slave.Spec().empty());
  qt::ModbusObject modbus(loop, Com1(slave.Spec()));
  std::vector<std::pair<std::string, qint32>> told;
  // Makes a handler that files each value under the given name. The name is captured by copy,
  // since the parameter is gone once the outer lambda returns; the generic argument lets one
  // handler take integers and enumerations alike.
  const auto record = [&](const char* name) {
    return [&told, name](auto value) { told.emplace_back(name, static_cast<qint32>(value)); };
  };
  QObject::connect(&modbus, &qt::ModbusObject::CommStatusChanged, record("CommStatus"));
  QObject::connect(&modbus, &qt::ModbusObject::RespondTimeOutChanged, record("RespondTimeOut"));
  QObject::connect(&modbus, &qt::ModbusObject::BaudRateChanged, record("BaudRate"));
  QObject::connect(&modbus, &qt::ModbusObject::DataBitChanged, record("DataBit"));

  modbus.setRespondTimeOut(1234);  // kept as 1200
  modbus.setRespondTimeOut(1200);  // no change, no signal
  // Goes through the meta-object by name, as Designer or QML would; setProperty gives true only
  // for a declared property that accepts the value.
  EXPECT_TRUE(modbus.setProperty("BaudRate", static_cast<qint32>(EnumBaudRate::BPS__19200)));
  modbus.setDataBit(qt::ModbusObject::EnumDataBit::DataBit_8);
  modbus.OpenPort();
  int good = 0;
  QObject::connect(&modbus, &qt::ModbusObject::FC03ReadHoldingRegisterRespond4X,
                   [&](qint32, qint16 status, qint16, QList<qint16>, qint16) {
                     // Only good replies count, so a damaged one that reached the signal as an
                     // error would leave the wait below unfulfilled.
                     good += status == kStatusGoodReply;
                   });
  // One query at a time, which puts the damaged second reply on the second read. Its resend has to
  // succeed for the count to reach 2.
  for (int read = 1; read <= 2; ++read) {
    ASSERT_NE(modbus.FC03_ReadHoldingRegister_4X(1, 0, 2), 0);
    ASSERT_TRUE(ProcessUntil([&] { return good == read; }));
  }
  // Two calls set the timeout but one entry is expected, with the value as kept. BaudRate is told
  // as 7, the enumeration's value and not the rate. Then the first read gives waiting and ready,
  // the second waiting, resent and ready.
  EXPECT_EQ(told, (std::vector<std::pair<std::string, qint32>>{{"RespondTimeOut", 1200},
                                                               {"BaudRate", 7},
                                                               {"DataBit", 1},
                                                               {"CommStatus", kStatusWaiting},
                                                               {"CommStatus", kStatusReady},
                                                               {"CommStatus", kStatusWaiting},
                                                               {"CommStatus", kStatusResent},
                                                               {"CommStatus", kStatusReady}}));
  EXPECT_EQ(modbus.property("RespondTimeOut").toInt(), 1200);
}

// Needs no simulator: the port map is empty and no port is opened. The last constructor argument
// is what the UserMode check below sees as false.
TEST_F(ModbusObjectTest, TheFaceShowsTheLogoAtTheControlsOwnSize) {
  qt::ModbusObject modbus(loop, posix::PortMap{}, false);
  EXPECT_FALSE(modbus.UserMode());
  auto* face = new qt::ModbusWidget(modbus, &window);
  face->move(40, 30);
  face->resize(200, 120);  // what a container asks; the control keeps its own size
  window.show();
  ASSERT_TRUE(WaitUntilPainted(window));
  const Picture& logo = LogoPicture();
  EXPECT_EQ(face->size(), QSize(logo.width, logo.height));
  EXPECT_EQ(modbus.Control().CommStatus(), 0);

  const XGeometry g = WindowGeometry(window.winId());
  // The face was moved to 40, 30 inside the window, so adding that to the window's origin on the
  // screen gives exactly the logo's rectangle.
  const QImage shown = GrabScreen(QRect(g.left + 40, g.top + 30, logo.width, logo.height));
  SaveScreenshot(GrabScreen(g.Rect()), "face");
  int differing = 0;
  for (int y = 0; y < logo.height; ++y) {
    for (int x = 0; x < logo.width; ++x) {
      // QImage::pixel returns alpha in the top byte; the mask leaves red, green and blue to
      // compare. Differences are counted so that a failure gives one number rather than a message
      // for each pixel.
      if ((shown.pixel(x, y) & 0xFFFFFF) != logo.At(x, y)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

// The type library's types as the binding gives them to Qt.
QMetaType QtType(host::VarType type) {
  // No default case, so a compiler that checks switches over enumerations can point out a value
  // added to VarType. The return after it gives an invalid QMetaType for anything else.
  switch (type) {
    case host::VarType::UI1:
      return QMetaType::fromType<quint8>();
    case host::VarType::I2:
      return QMetaType::fromType<qint16>();
    case host::VarType::I4:
      return QMetaType::fromType<qint32>();
    case host::VarType::Bool:
      return QMetaType::fromType<bool>();
    case host::VarType::UI1Array:
      return QMetaType::fromType<QList<quint8>>();
    case host::VarType::I2Array:
      return QMetaType::fromType<QList<qint16>>();
    case host::VarType::BoolArray:
      return QMetaType::fromType<QList<bool>>();
  }
  return {};
}

// What a method of the meta-object says, in the type library's terms.
std::string Describe(const QMetaMethod& method) {
  // Builds "name(parameter:type, ...)". The types are spelled by QMetaType, which calls a qint16
  // "short"; the overload below does the same, so both sides agree without a table of names.
  std::string text = method.name().toStdString() + "(";
  for (int i = 0; i < method.parameterCount(); ++i) {
    text += (i ? ", " : "") + method.parameterNames()[i].toStdString() + ":" +
            method.parameterMetaType(i).name();
  }
  return text + ")";
}
// The expected side, in the same format as above: a change to either overload must be made in
// both, or every comparison fails.
std::string Describe(std::string_view name, const std::vector<host::ParamInfo>& params) {
  std::string text = std::string(name) + "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    text += (i ? ", " : "") + std::string(params[i].name) + ":" + QtType(params[i].type).name();
  }
  return text + ")";
}

// The Qt type of a property: its enumeration's Q_ENUM where it has one in Qt, else its kind's.
std::string QtTypeName(const host::PropertyInfo& p) {
  const QMetaObject& meta = qt::ModbusObject::staticMetaObject;
  // data() is passed on as a C string, so the enumeration names have to end in a NUL. An
  // enumeration without a Q_ENUM, as EnumCommPort is, falls through to the plain type.
  if (p.enumeration && meta.indexOfEnumerator(p.enumeration->name.data()) >= 0) {
    return "tolvane::qt::ModbusObject::" + std::string(p.enumeration->name);
  }
  return QtType(p.type).name();
}

TEST(ModbusObjectMembers, AreTheTypeLibrarysInDeclaredOrder) {
  const QMetaObject& meta = qt::ModbusObject::staticMetaObject;
  std::vector<std::string> properties, expectedProperties;
  // Starting at propertyOffset leaves out what QObject itself declares, such as objectName.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    if (!host::FindProperty(p.name()))
      continue;  // UserMode, state: the object's, not the control's
    properties.push_back(std::string(p.name()) + ":" + p.metaType().name() + " notify " +
                         p.notifySignal().name().toStdString());
  }
  // Each notify signal must be called after its property, as DataBitChanged is for DataBit. The
  // vectors are compared in order, so moving a Q_PROPERTY breaks the test as surely as renaming
  // it.
  for (const host::PropertyInfo& p : host::Properties()) {
    expectedProperties.push_back(std::string(p.name) + ":" + QtTypeName(p) + " notify " +
                                 std::string(p.name) + "Changed");
  }
  EXPECT_EQ(properties, expectedProperties);

  std::vector<std::string> slotList, events, expectedSlots, expectedEvents;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod m = meta.method(i);
    // Every public slot counts, so one added to ModbusObject without a method in the type library
    // fails the comparison. Signals and private slots are passed over here.
    if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public) {
      slotList.push_back(Describe(m) + " -> " + m.returnMetaType().name());
    }
    const host::EventInfo* event = host::FindEvent(m.name().toStdString());
    // The exact comparison keeps the lowercase twins out: fc03ReadHoldingRegisterRespond4X must
    // not be listed beside FC03ReadHoldingRegisterRespond4X, even if the lookup were to find it.
    if (m.methodType() == QMetaMethod::Signal && event && event->name == m.name().data()) {
      events.push_back(Describe(m));
    }
  }
  for (const host::MethodInfo& m : host::Methods()) {
    // "void" is also what QMetaType calls the return type of a slot that returns nothing.
    expectedSlots.push_back(Describe(m.name, m.params) + " -> " +
                            (m.result ? QtType(*m.result).name() : "void"));
  }
  for (const host::EventInfo& e : host::Events())
    expectedEvents.push_back(Describe(e.name, e.params));
  EXPECT_EQ(slotList, expectedSlots);
  EXPECT_EQ(events, expectedEvents);
}

// The enumerations' members by name and value, as the debugger, Designer and QML show them.
TEST(ModbusObjectMembers, EnumerationsAreQEnumsWithTheTypeLibrarysMembers) {
  const QMetaObject& meta = qt::ModbusObject::staticMetaObject;
  int compared = 0;
  for (const host::EnumInfo& e : host::Enumerations()) {
    if (e.name == "EnumCommPort") continue;  // any number is a port: CommPort is an integer
    const int index = meta.indexOfEnumerator(e.name.data());
    // An assertion that ends the test, since the index is used to fetch the enumerator.
    ASSERT_GE(index, 0) << e.name;
    const QMetaEnum qtEnum = meta.enumerator(index);
    std::vector<std::pair<std::string, int>> members, expected;
    for (int k = 0; k < qtEnum.keyCount(); ++k)
      members.emplace_back(qtEnum.key(k), qtEnum.value(k));
    for (const host::EnumMember& m : e.members) expected.emplace_back(m.name, m.value);
    EXPECT_EQ(members, expected) << e.name;
    ++compared;
  }
  // Keeps the loop from passing with nothing compared. An enumeration added to the type library
  // changes this number.
  EXPECT_EQ(compared, 4);
  EXPECT_STREQ(QMetaEnum::fromType<qt::ModbusObject::State>().valueToKeys(0).data(), "Closed");
}

// Qt's name for a member: the leading capitals lowered (FC03Read... is fc03Read..., CommStatus
// commStatus), keeping a capital that starts the next word (URLReader is urlReader).
std::string QtStyleName(std::string_view name) {
  std::string lowered(name);
  // The first letter is always lowered; the run ends at the first character that is no capital.
  // CommStatus stops at "o" and gives commStatus.
  for (std::size_t i = 0;
       i < lowered.size() && std::isupper(static_cast<unsigned char>(lowered[i])); ++i) {
    // A capital followed by a small letter starts the next word and is kept: in URLReader, U, R
    // and L are lowered and the second R, before "e", ends the loop. A name all in capitals has no
    // such letter and is lowered whole.
    if (i > 0 && i + 1 < lowered.size() &&
        std::islower(static_cast<unsigned char>(lowered[i + 1]))) {
      break;
    }
    lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[i])));
  }
  return lowered;
}

// Each signal whose name QML cannot bind has a twin that it can, with the same parameters.
TEST(ModbusObjectMembers, EachSignalHasATwinNamedForQml) {
  // The digit ends the run after F and C, so the F behind it stays a capital.
  EXPECT_EQ(QtStyleName("FC0FForceMultiCoilsRespond0X"), "fc0FForceMultiCoilsRespond0X");
  EXPECT_EQ(QtStyleName("URLReader"), "urlReader");
  const QMetaObject& meta = qt::ModbusObject::staticMetaObject;
  // Traced is a signal of the object that the type library does not list, so it is added by hand.
  std::vector<std::string> named = {"Traced"};
  for (const host::EventInfo& e : host::Events()) named.emplace_back(e.name);
  for (const host::PropertyInfo& p : host::Properties())
    named.push_back(std::string(p.name) + "Changed");
  for (const std::string& name : named) {
    SCOPED_TRACE(name);
    std::vector<QMetaMethod> found;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod m = meta.method(i);
      if (m.methodType() == QMetaMethod::Signal &&
          (m.name() == name.c_str() || m.name() == QtStyleName(name).c_str())) {
        found.push_back(m);
      }
    }
    // Exactly two: moc lists a signal with default arguments once more for each shorter form,
    // which would be counted here too. The check ends the test because both entries are indexed
    // below.
    ASSERT_EQ(found.size(), 2u);
    // moc keeps the order of declaration, so each original has to be declared before its twin.
    EXPECT_EQ(found[0].name().toStdString(), name);
    EXPECT_EQ(found[1].name().toStdString(), QtStyleName(name));
    EXPECT_EQ(found[1].parameterTypes(), found[0].parameterTypes());
    EXPECT_EQ(found[1].parameterNames(), found[0].parameterNames());
  }
}

// Signatures in Qt's own type names, as a string-based connect or a queued one spells them.
TEST(ModbusObjectMembers, SignaturesSpellQtsTypes) {
  // The lookup goes by text, not by type: a parameter declared as int would not match qint32,
  // although the two are the same type to the compiler. Originals, twins and the object's own
  // signals are each represented.
  const QMetaObject& meta = qt::ModbusObject::staticMetaObject;
  for (const char* signature :
       {"FC03ReadHoldingRegisterRespond4X(qint32,qint16,qint16,QList<qint16>,qint16)",
        "fc01ReadCoilStatusRespond0X(qint32,qint16,qint16,QList<bool>,qint16)",
        "DirectSendDataRespond(qint32,qint16,qint16,QList<quint8>,qint16)",
        "CommPortEventError(qint32,qint16,qint16)", "CommStatusChanged(qint16)",
        "errorOccurred(qint32,QString,QString)",
        "stateChanged(tolvane::qt::ModbusObject::State,QString)"}) {
    // indexOfSignal gives -1 for an unknown signature. An expectation rather than an assertion, so
    // that one run names every signature that is missing.
    EXPECT_GE(meta.indexOfSignal(QMetaObject::normalizedSignature(signature)), 0) << signature;
  }
}

}  // namespace
}  // namespace tolvane::testing
