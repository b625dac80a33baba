/*
 * Checks how a line is set up for the control and how its results come back. ParseLineSetup turns
 * a settings text into the control's enumeration values, or fills in an error that names the
 * faulty part. LineSite then joins a loop, a port, a desktop and an optional event sink around one
 * Modbus control: a port that fails to open shows as a box on the desktop, and a finished request
 * goes to the sink and the AfterNotice hook. Time comes from the fake loop, so a time-out passes
 * by advancing its clock.
 */
#include "tolvane/host/LineSite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/RecordingDesktop.h"
#include "support/Pty.h"
#include "support/RecordingEvents.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

TEST(ParseLineSetupTest, ReadsTheControlsSettingsTextOrNamesThePartAtFault) {
  struct Case {
    const char* text;
    EnumBaudRate baud;
    EnumParity parity;
    EnumDataBit data;
    EnumStopBit stop;
  };
  const Case good[] = {
      {"9600,E,8,1", EnumBaudRate::BPS___9600, EnumParity::Even, EnumDataBit::DataBit_8,
       EnumStopBit::StopBit_1},
      {"110,n,7,2", EnumBaudRate::BPS____110, EnumParity::None, EnumDataBit::DataBit_7,
       EnumStopBit::StopBit_2},
      {"256000,O,8,1", EnumBaudRate::BPS_256000, EnumParity::Odd, EnumDataBit::DataBit_8,
       EnumStopBit::StopBit_1},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto setup = ParseLineSetup(c.text, error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->baudRate, c.baud);
    EXPECT_EQ(setup->parity, c.parity);
    EXPECT_EQ(setup->dataBit, c.data);
    EXPECT_EQ(setup->stopBit, c.stop);
    // The text has no part for the time-out, so this value is the setup's own default.
    EXPECT_EQ(setup->respondTimeOut, 500);
    // What the control makes of it is the text again.
    EXPECT_TRUE(EqualsIgnoringCase(SerialSettingsText(static_cast<std::int32_t>(setup->baudRate),
                                                      static_cast<std::int32_t>(setup->parity),
                                                      static_cast<std::int32_t>(setup->dataBit),
                                                      static_cast<std::int32_t>(setup->stopBit)),
                                   c.text));
  }
  // This parser is stricter than ParseLineSettings, which accepts 5 data bits and any rate in its
  // range: here 4800 and 5 are refused because the enumerations lack them. A wrong number of parts
  // quotes the whole text, other errors just the part.
  const std::pair<const char*, const char*> bad[] = {
      {"9601,E,8,1", "rate \"9601\" is none of 110, 300"},
      {"4800,E,8,1", "rate \"4800\""},
      {"9600,M,8,1", "parity \"M\" is none of N, O or E"},
      {"9600,E,5,1", "data bits \"5\" is none of 7 or 8"},
      {"9600,E,8,1.5", "stop bits \"1.5\" is none of 1 or 2"},
      {"9600,E,8", "\"9600,E,8\" is not RATE,PARITY,DATA,STOP"},
      {"", "\"\" is not RATE,PARITY,DATA,STOP"},
  };
  for (const auto& [text, expected] : bad) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseLineSetup(text, error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
}

TEST(LineSiteTest, OpensTheSpecAsPort1AndTakesTheSetupAndTheSink) {
  fake::FakeLoop loop;
  fake::RecordingDesktop desktop;
  testing::RecordingEvents events;
  std::string error;
  const auto spec = port::ParsePortSpec("/nonexistent/ttyUSB7,gap=0", error);
  ASSERT_TRUE(spec) << error;
  LineSetup setup;
  setup.baudRate = EnumBaudRate::BPS__19200;
  setup.parity = EnumParity::None;
  setup.respondTimeOut = 1234;  // the property clamps it
  LineSite site(loop, *spec, desktop, &events, {.setup = setup, .userMode = false});
  const Modbus& control = site.Control();
  EXPECT_EQ(control.BaudRate(), EnumBaudRate::BPS__19200);
  EXPECT_EQ(control.Parity(), EnumParity::None);
  // The setup left dataBit alone and so brings its default of 8. A control created without a setup
  // has 7, as the plain site below shows, so passing a default LineSetup differs from passing
  // none.
  EXPECT_EQ(control.DataBit(), EnumDataBit::DataBit_8);
  EXPECT_EQ(control.RespondTimeOut(), 1200);
  // The clamped value must reach the timer as well as the property, or the control would report
  // one time-out and wait for another.
  EXPECT_EQ(site.ReplyTimer().Interval(), 1200);
  EXPECT_FALSE(site.UserMode());
  EXPECT_EQ(site.Port().DevicePath(), "/nonexistent/ttyUSB7");
  EXPECT_EQ(site.Port().OutputGap().count(), 0);
  // Construction does not open the port, which is why a path that does not exist does no harm
  // until OpenPort.
  EXPECT_FALSE(site.Port().PortOpen());

  // The desktop gets the trap's box of a port that does not open.
  site.Control().OpenPort();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].title, "8010 @ OpenPort");

  // Without a setup the control keeps its creation values.
  LineSite plain(loop, posix::PortMap(), desktop, nullptr);
  EXPECT_EQ(plain.Control().DataBit(), EnumDataBit::DataBit_7);
  EXPECT_TRUE(plain.UserMode());
  EXPECT_EQ(plain.Port().DevicePath(), "/dev/ttyS0");
}

TEST(LineSiteTest, EventsReachTheSinkAndTheHookSeesTheControlsOwnChange) {
  fake::FakeLoop loop;
  testing::Pty line;
  fake::RecordingDesktop desktop;
  testing::RecordingEvents events;
  // The loop, the pseudo-terminal, the desktop and the sink are declared before the site, so they
  // are destroyed after it.
  LineSite site(loop, posix::PortMap(1, line.SlavePath()), desktop, &events);
  std::vector<std::int16_t> seenByHook;
  // The hook reads the status back from the control, so the test also proves that CommStatus is
  // already updated when the hook runs.
  site.AfterNotice([&] { seenByHook.push_back(site.Control().CommStatus()); });
  Modbus& control = site.Control();
  control.RespondTimeOut(300);
  control.OpenPort();
  ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxes[0].text;
  const std::int32_t id = control.FC03_ReadHoldingRegister_4X(1, 0, 1);
  ASSERT_NE(id, 0);
  // The advance equals the time-out set above, so the reply timer falls due exactly at its end.
  loop.Advance(std::chrono::milliseconds(300));  // nobody answers
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].transactionID, id);
  EXPECT_EQ(events.events[0].commStatus, kStatusTimedOut);
  // One entry means the hook ran once in the whole test: neither opening the port nor sending the
  // request called it.
  EXPECT_EQ(seenByHook, std::vector<std::int16_t>{kStatusTimedOut});
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
