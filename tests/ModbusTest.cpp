// The control shell: creation and destruction, properties, the settings text, opening and
// closing the port with their traps, and transaction numbers.
#include "tolvane/control/Modbus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/ControlRig.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using fake::MessageBox;
using testing::ControlRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Creation writes the input mode once and otherwise only has to leave the timer off. The values
// read back at the end are the defaults the later tests build on: together they give the text
// "9600,E,7,1" once the port is opened.
TEST(ModbusCreation, SetsByteInputStopsTheClockAndTouchesNothingElse) {
  ControlRig rig;
  EXPECT_THAT(rig.serial->inputModes, ElementsAre(1));
  EXPECT_FALSE(rig.timer->Enabled());
  // The control already answers 500 for RespondTimeOut, but construction does not hand that figure
  // to the timer.
  EXPECT_THAT(rig.timer->intervalWrites, IsEmpty());
  EXPECT_THAT(rig.serial->settings, IsEmpty());
  EXPECT_THAT(rig.serial->portOpenWrites, IsEmpty());
  EXPECT_THAT(rig.container.changed, IsEmpty());
  // Reading through a const reference compiles only while the getters stay const.
  const Modbus& m = *rig.control;
  EXPECT_EQ(m.BaudRate(), EnumBaudRate::BPS___9600);
  EXPECT_EQ(m.Parity(), EnumParity::Even);
  EXPECT_EQ(m.DataBit(), EnumDataBit::DataBit_7);
  EXPECT_EQ(m.StopBit(), EnumStopBit::StopBit_1);
  EXPECT_EQ(m.CommPort(), COM(1));
  EXPECT_EQ(m.RespondTimeOut(), 500);
  EXPECT_EQ(m.CommStatus(), kStatusReady);
  EXPECT_EQ(m.CommError(), 0);
}

// Records PortOpen writes where the test can still read them after the control is gone.
class WitnessSerial : public fake::FakeSerial {
 public:
  // Both arguments are kept by reference, so the vector has to outlive the control that ends up
  // owning this serial.
  WitnessSerial(fake::ScriptedLine& line, std::vector<bool>& writes)
      : FakeSerial(line), writes_(writes) {}
  // The base call comes first. When it throws, push_back is not reached, so the list holds only
  // the writes that went through.
  void PortOpen(bool open) override {
    FakeSerial::PortOpen(open);
    writes_.push_back(open);
  }
  // Declaring PortOpen(bool) here hides every base overload of that name, so the getter is
  // declared again to stay callable through this class.
  bool PortOpen() const override { return FakeSerial::PortOpen(); }

 private:
  std::vector<bool>& writes_;
};

// The destructor runs at the end of the inner block, once with a close that works and once with
// one that fails. An exception leaving it would end the test program.
TEST(ModbusDestruction, ClosesAnOpenPortAndSurvivesARefusal) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "close refused" : "close accepted");
    fake::FakeLoop loop;
    fake::ScriptedLine scripted(loop);
    fake::FakeContainer container;
    fake::RecordingDesktop desktop;
    std::vector<bool> writes;
    auto serial = std::make_unique<WitnessSerial>(scripted, writes);
    // The pointer is taken before the move hands ownership to the control. It is valid only while
    // the control lives, so its last use is inside the block.
    WitnessSerial* line = serial.get();
    {
      Modbus control(std::move(serial), std::make_unique<port::LoopTimer>(loop), container,
                     desktop);
      control.OpenPort();
      // The failure is armed after OpenPort, so that it hits the destructor's close and not the
      // opening.
      if (refuse) line->FailNext("PortOpen", RuntimeFailure(8015, "Could not close"));
    }
    // A refused close throws before it is recorded, which leaves only the opening's true.
    const std::vector<bool> expected =
        refuse ? std::vector<bool>{true} : std::vector<bool>{true, false};
    EXPECT_EQ(writes, expected);
    // A failed close in the destructor shows no message, whereas ClosePort shows one box for the
    // same error.
    EXPECT_THAT(desktop.boxes, IsEmpty());
  }
}

// The port is never opened, so destruction must not write PortOpen at all, not even false.
TEST(ModbusDestruction, LeavesAClosedPortAlone) {
  std::vector<bool> writes;
  {
    fake::FakeLoop loop;
    fake::ScriptedLine scripted(loop);
    fake::FakeContainer container;
    fake::RecordingDesktop desktop;
    Modbus control(std::make_unique<WitnessSerial>(scripted, writes),
                   std::make_unique<port::LoopTimer>(loop), container, desktop);
  }
  EXPECT_THAT(writes, IsEmpty());
}

// Values are cut down to a whole hundred and held between 100 and 65500: 250 becomes 200, 65499
// becomes 65400, 50 and -7 become 100, and 1000000 becomes 65500.
TEST(ModbusRespondTimeOut, ClampsToWholeHundredsThenNotifiesThenSetsTheInterval) {
  struct Case {
    std::int32_t written;
    std::int32_t stored;
  };
  // The lowest 32-bit value is written as a subtraction because 2147483648 alone does not fit a
  // 32-bit int.
  const Case cases[] = {
      {0, 100},           {50, 100},      {-7, 100},      {199, 100},       {250, 200},
      {65499, 65400},     {65534, 65500}, {65535, 65500}, {1000000, 65500}, {-2147483647 - 1, 100},
      {2147483647, 65500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ControlRig rig;
    // Notice and interval come at once, whatever the status.
    rig.Peer().SetStatus(kStatusWaiting, 0);
    rig.control->RespondTimeOut(c.written);
    EXPECT_EQ(rig.control->RespondTimeOut(), c.stored);
    // The notice comes exactly once per write, even when the stored value differs from the written
    // one. The fresh rig in each round keeps earlier notices out of the list.
    EXPECT_THAT(rig.container.changed, ElementsAre("RespondTimeOut"));
    EXPECT_EQ(rig.timer->Interval(), c.stored);
  }
}

// The setters do not check their argument: 77 is stored and read back in each property. The name
// in the table is also the name the container must be told.
TEST(ModbusProperties, StoreAnyValueUnchangedNotifyByNameAndLeaveTheLineAlone) {
  struct Case {
    const char* name;
    std::function<void(Modbus&)> write;
    std::function<std::int32_t(const Modbus&)> read;
  };
  const Case cases[] = {
      {"CommPort", [](Modbus& m) { m.CommPort(COM(77)); },
       [](const Modbus& m) { return static_cast<std::int32_t>(m.CommPort()); }},
      {"BaudRate", [](Modbus& m) { m.BaudRate(static_cast<EnumBaudRate>(77)); },
       [](const Modbus& m) { return static_cast<std::int32_t>(m.BaudRate()); }},
      {"Parity", [](Modbus& m) { m.Parity(static_cast<EnumParity>(77)); },
       [](const Modbus& m) { return static_cast<std::int32_t>(m.Parity()); }},
      {"DataBit", [](Modbus& m) { m.DataBit(static_cast<EnumDataBit>(77)); },
       [](const Modbus& m) { return static_cast<std::int32_t>(m.DataBit()); }},
      {"StopBit", [](Modbus& m) { m.StopBit(static_cast<EnumStopBit>(77)); },
       [](const Modbus& m) { return static_cast<std::int32_t>(m.StopBit()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRig rig;
    // Opening first puts one entry in each list of the serial. The sizes staying at 1 below shows
    // that a property write on an open port does not reach the line.
    rig.control->OpenPort();
    c.write(*rig.control);
    EXPECT_EQ(c.read(*rig.control), 77);
    EXPECT_THAT(rig.container.changed, ElementsAre(c.name));
    EXPECT_EQ(rig.serial->settings.size(), 1u);
    EXPECT_EQ(rig.serial->commPorts.size(), 1u);
  }
}

// Both setters can be called but change nothing and send no notice. The seeded 1000 and 1004
// differ from the written 5, so a setter that stored its value would show.
TEST(ModbusProperties, StatusWritesAreIgnored) {
  ControlRig rig;
  rig.Peer().SetStatus(1000, 1004);
  rig.control->CommStatus(5);
  rig.control->CommError(5);
  EXPECT_EQ(rig.control->CommStatus(), 1000);
  EXPECT_EQ(rig.control->CommError(), 1004);
  EXPECT_THAT(rig.container.changed, IsEmpty());
}

// The arguments are positions in lists, not the values themselves: 5, 2, 0, 0 gives "9600,E,7,1".
// An unknown baud position such as 13 or -1 falls back to 9600, while an unknown parity, data bit
// or stop bit leaves its place empty. The commas stay, so 11, -1, 2, -5 gives "128000,,,".
TEST(SerialSettingsText, JoinsTheFourPartsAndLeavesUnknownOnesEmpty) {
  struct Case {
    std::int32_t baud, parity, dataBit, stopBit;
    const char* text;
  };
  const Case cases[] = {
      {5, 2, 0, 0, "9600,E,7,1"},   {5, 3, 0, 0, "9600,,7,1"},  {13, 2, 0, 0, "9600,E,7,1"},
      {-1, 2, 0, 0, "9600,E,7,1"},  {0, 0, 1, 1, "110,N,8,2"},  {12, 1, 0, 0, "256000,O,7,1"},
      {11, -1, 2, -5, "128000,,,"}, {4, 2, 1, 0, "2400,E,8,1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialSettingsText(c.baud, c.parity, c.dataBit, c.stopBit), c.text)
        << c.baud << "," << c.parity << "," << c.dataBit << "," << c.stopBit;
  }
}

TEST(ModbusOpenPort, HandsTheConfigurationToAClosedPort) {
  ControlRig rig;
  // Starting from a timed-out status makes the return to ready visible.
  rig.Peer().SetStatus(kStatusTimedOut, 0);
  rig.control->OpenPort();
  EXPECT_THAT(rig.serial->settings, ElementsAre("9600,E,7,1"));
  EXPECT_THAT(rig.serial->commPorts, ElementsAre(1));
  EXPECT_THAT(rig.serial->portOpenWrites, ElementsAre(true));
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_THAT(rig.desktop.boxes, IsEmpty());
}

TEST(ModbusOpenPort, OnAnOpenPortSendsNothingButReadiesTheControlMidQuery) {
  ControlRig rig;
  rig.OpenWithTimeout();
  // The returned 1 is the transaction number and means that a query is now waiting for its reply.
  ASSERT_EQ(rig.control->DirectSendData({0x01, 0x02}), 1);
  rig.control->BaudRate(EnumBaudRate::BPS__19200);
  rig.control->OpenPort();
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  // Still a single entry: the new rate was stored, but OpenPort on an open port does not send the
  // settings again.
  EXPECT_THAT(rig.serial->settings, ElementsAre("9600,E,7,1"));
  EXPECT_THAT(rig.serial->portOpenWrites, ElementsAre(true));
  // The reply clock and the transaction are left as they were.
  EXPECT_TRUE(rig.timer->Enabled());
  EXPECT_EQ(rig.Peer().TransactionID(), 1);

  // The new rate reaches the line only through a close and a new open.
  rig.control->ClosePort();
  rig.control->OpenPort();
  EXPECT_THAT(rig.serial->settings, ElementsAre("9600,E,7,1", "19200,E,7,1"));
}

// Settings and port number are written before the port is opened, so both remain on the serial
// when the opening fails. The status turns ready only after a successful opening, hence it stays
// timed out here.
TEST(ModbusOpenPort, AFailureIsTrappedAndLeavesTheStatusAndWrittenValues) {
  ControlRig rig;
  rig.control->CommPort(COM(9));
  rig.Peer().SetStatus(kStatusTimedOut, 0);
  rig.serial->FailNext("PortOpen", RuntimeFailure(8002, "Invalid port number"));
  rig.control->OpenPort();
  // The title is built from the error number and the name of the method that trapped it.
  EXPECT_THAT(rig.desktop.boxes,
              ElementsAre(MessageBox{48, "8002 @ OpenPort", "Invalid port number"}));
  EXPECT_EQ(rig.control->CommStatus(), kStatusTimedOut);
  EXPECT_THAT(rig.serial->settings, ElementsAre("9600,E,7,1"));
  EXPECT_THAT(rig.serial->commPorts, ElementsAre(9));
  EXPECT_FALSE(rig.serial->PortOpen());
}

// The property accepts 40000, but a signed 16-bit number ends at 32767. The error therefore
// appears only in OpenPort, before the port number or the opening reaches the serial.
TEST(ModbusOpenPort, APortNumberBeyondSixteenBitsOverflowsBeforeOpening) {
  ControlRig rig;
  rig.control->CommPort(COM(40000));
  rig.control->OpenPort();
  ASSERT_EQ(rig.desktop.boxes.size(), 1u);
  EXPECT_EQ(rig.desktop.boxes[0].title, "6 @ OpenPort");
  EXPECT_THAT(rig.serial->commPorts, IsEmpty());
  EXPECT_THAT(rig.serial->portOpenWrites, IsEmpty());
}

TEST(ModbusClosePort, ReadiesTheControlAndLeavesTheClockRunning) {
  ControlRig rig;
  rig.OpenWithTimeout();
  ASSERT_EQ(rig.control->DirectSendData({0x01}), 1);
  rig.control->ClosePort();
  EXPECT_THAT(rig.serial->portOpenWrites, ElementsAre(true, false));
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  // Closing does not stop the reply clock, so it may still run out after the port is closed.
  EXPECT_TRUE(rig.timer->Enabled());
  // Closing a closed port writes nothing and still readies the control.
  rig.Peer().SetStatus(1000, 1004);
  rig.control->ClosePort();
  EXPECT_THAT(rig.serial->portOpenWrites, ElementsAre(true, false));
  EXPECT_EQ(rig.control->CommStatus(), kStatusReady);
  EXPECT_EQ(rig.control->CommError(), 0);
}

TEST(ModbusClosePort, AFailureIsTrappedAndLeavesTheStatus) {
  ControlRig rig;
  rig.OpenWithTimeout();
  ASSERT_EQ(rig.control->DirectSendData({0x01}), 1);
  // Armed after the opening, so that the close is the write that fails.
  rig.serial->FailNext("PortOpen", RuntimeFailure(8015, "Could not close"));
  rig.control->ClosePort();
  EXPECT_THAT(rig.desktop.boxes,
              ElementsAre(MessageBox{48, "8015 @ ClosePort", "Could not close"}));
  // The query still counts as waiting, because the status is reset only when the close succeeds.
  EXPECT_EQ(rig.control->CommStatus(), kStatusWaiting);
}

// The seed is the last number used and the next query takes the one after it. After
// kLastTransactionID comes 1 and not 0, which keeps a number apart from the 0 that DirectSendData
// returns for a refusal.
TEST(ModbusTransactionNumbers, StartAtOneAndWrapAfterTheLast) {
  struct Case {
    std::int32_t seed;
    std::int32_t next;
  };
  const Case cases[] = {
      {0, 1}, {1, 2}, {kLastTransactionID - 1, kLastTransactionID}, {kLastTransactionID, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    ControlRig rig;
    rig.OpenWithTimeout();
    rig.Peer().SeedTransactionID(c.seed);
    EXPECT_EQ(rig.control->DirectSendData({0x01}), c.next);
    // A refused query takes no number.
    EXPECT_EQ(rig.control->DirectSendData({0x01}), 0);
    EXPECT_EQ(rig.Peer().TransactionID(), c.next);
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
