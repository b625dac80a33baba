// The termios device source under system-call faults a pty cannot make: interrupted, refused and
// short calls, I/O errors at any step of an opening, settings the driver refuses, and line errors
// told apart by their marks and the driver's counters. The device is a pty made by the test; the
// faults are planned on the calls the source makes to it.
#include "platform/posix/PortSources.h"
#include "platform/posix/serial/DeviceSource.h"

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Failure.h"
#include "support/FaultySyscalls.h"
#include "support/Hex.h"
#include "support/PtyPortFixture.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tolvane::testing::FailureFrom;
using tolvane::testing::FaultySyscalls;
using tolvane::testing::Hex;
using Call = FaultySyscalls::Call;
using Request = FaultySyscalls::Request;

struct DeviceSourceTest : tolvane::testing::PtyPortFixture {
  FaultySyscalls calls;
  std::unique_ptr<port::SerialPort> port = MakePort();

  // `options` follow the device path in port 1's spec: ",rs485", say.
  std::unique_ptr<port::SerialPort> MakePort(const std::string& options = "") {
    PortMap map;
    map.Map(1, line.SlavePath() + options);
    auto made = std::make_unique<port::SerialPort>(loop, PortSources(map, calls));
    made->Settings("19200,E,8,1");
    Record(*made);
    return made;
  }
};

TEST_F(DeviceSourceTest, AnInterruptedOrEmptyReadLosesNothing) {
  for (const int error : {EINTR, EAGAIN}) {
    SCOPED_TRACE(error);
    port->PortOpen(true);
    calls.FailNext(Call::Read, error);
    const int readsBefore = calls.reads;
    line.Write(Hex("01 02 03"));
    ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 3; }));
    EXPECT_GE(calls.reads - readsBefore, 2);  // the failed read, then the one that took the bytes
    EXPECT_EQ(port->Input(), Hex("01 02 03"));
    EXPECT_THAT(events, IsEmpty());
    port->PortOpen(false);
  }
}

TEST_F(DeviceSourceTest, AReadErrorIsTheDeviceGoneOnceAndNoLongerRead) {
  port->PortOpen(true);
  calls.FailNext(Call::Read, EIO);
  line.Write(Hex("01"));
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  const int reads = calls.reads;
  loop.RunFor(20ms);  // the byte still waits on the descriptor, which is no longer watched
  EXPECT_EQ(calls.reads, reads);
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  const auto refused = FailureFrom([&] { port->Output(Hex("01")); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Number(), kDeviceNotAvailable);
  EXPECT_THAT(refused->Description(), HasSubstr(line.SlavePath() + " has gone away"));
}

TEST_F(DeviceSourceTest, InterruptedAndShortWritesStillSendEveryByteInOrder) {
  port->PortOpen(true);
  calls.FailNext(Call::Write, EINTR);
  calls.WriteLimit(3);
  const ByteBuffer frame = Hex("01 03 00 00 00 0A C5 CD FF 00");
  port->Output(frame);
  EXPECT_EQ(RunAndCollect(frame.size()), frame);
  EXPECT_GE(calls.writes, 1 + 4);  // the interrupted one, then pieces of three
}

TEST_F(DeviceSourceTest, AWriteTheDeviceDoesNotTakeNowWaitsForItAndKeepsTheOrder) {
  port->PortOpen(true);
  calls.FailNext(Call::Write, EAGAIN);
  port->Output(Hex("01 02"));
  EXPECT_EQ(calls.writes, 1);  // nothing went out yet
  port->Output(Hex("03"));     // queued behind it
  EXPECT_EQ(RunAndCollect(3), Hex("01 02 03"));
  EXPECT_THAT(events, IsEmpty());
}

TEST_F(DeviceSourceTest, AWriteErrorIsTheDeviceGone) {
  port->PortOpen(true);
  calls.FailNext(Call::Write, EIO);
  port->Output(Hex("01"));
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  EXPECT_FALSE(FailureFrom([&] { port->PortOpen(false); }));
}

TEST_F(DeviceSourceTest, EveryRefusedStepOfAnOpeningIsNamedAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(FaultySyscalls&)> plan;
    std::string reason;  // empty: the opening succeeds
  };
  const Case cases[] = {
      {"open", [](FaultySyscalls& c) { c.FailNext(Call::Open, EACCES); }, ": Permission denied"},
      {"not a tty", [](FaultySyscalls& c) { c.FailNext(Request::GetLine, ENOTTY); },
       " is not a serial port: Inappropriate ioctl for device"},
      {"locked", [](FaultySyscalls& c) { c.FailNext(Call::Flock, EWOULDBLOCK); }, " is in use"},
      {"lock refused", [](FaultySyscalls& c) { c.FailNext(Call::Flock, ENOLCK); },
       ": No locks available"},
      {"line refused", [](FaultySyscalls& c) { c.FailNext(Request::SetLine, EINVAL); },
       ": cannot set \"19200,E,8,1\": Invalid argument"},
      {"exclusive refused", [](FaultySyscalls& c) { c.FailNext(Request::Exclusive, EIO); },
       ": Input/output error"},
      // Asked for, not needed: the line works without them.
      {"low latency refused", [](FaultySyscalls& c) { c.FailNext(Request::SetSerial, EINVAL); },
       ""},
      {"no serial info", [](FaultySyscalls& c) { c.FailNext(Request::GetSerial, ENOTTY); }, ""},
      {"flush refused", [](FaultySyscalls& c) { c.FailNext(Call::Tcflush, EIO); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plan(calls);
    const auto failure = FailureFrom([&] { port->PortOpen(true); });
    if (c.reason.empty()) {
      EXPECT_FALSE(failure) << failure->Description();
      EXPECT_TRUE(port->PortOpen());
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->Number(), kDeviceNotAvailable);
      EXPECT_EQ(failure->Description(), "Device not available: " + line.SlavePath() + c.reason);
      EXPECT_FALSE(port->PortOpen());
      EXPECT_THAT(calls.open, IsEmpty());
    }
    // Nothing of a failed opening stays in the way (no lock, no exclusive mark): it opens.
    port->PortOpen(false);
    port->PortOpen(true);
    port->Output(Hex("5A"));
    EXPECT_EQ(RunAndCollect(1), Hex("5A"));
    port->PortOpen(false);
    EXPECT_THAT(calls.open, IsEmpty());
  }
}

TEST_F(DeviceSourceTest, ClosingClearsTheExclusiveMarkBeforeTheDescriptor) {
  port->PortOpen(true);
  calls.requests.clear();
  port->PortOpen(false);
  EXPECT_THAT(calls.requests, ElementsAre(Request::NotExclusive));
  EXPECT_THAT(calls.open, IsEmpty());
}

TEST_F(DeviceSourceTest, SettingsTheOpenDeviceRefusesChangeNothing) {
  port->PortOpen(true);
  calls.FailNext(Request::SetLine, EINVAL);
  const auto failure = FailureFrom([&] { port->Settings("9600,N,8,1"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Number(), kInvalidPropertyValue);
  EXPECT_EQ(failure->Description(),
            "Invalid property value: settings \"9600,N,8,1\" cannot be set on " + line.SlavePath() +
                ": Invalid argument");
  EXPECT_EQ(port->Settings(), "19200,E,8,1");
  EXPECT_EQ(port->OutputGap(), port::FrameGap(19200));
  TermiosImage seen;
  ASSERT_TRUE(ReadTermios(line.MasterFd(), seen));
  EXPECT_EQ(seen.ospeed, 19200u);
  EXPECT_TRUE(port->PortOpen());
}

// A bad character is a parity error or a framing error: the driver's counters tell which, and
// without counters (a pty, most USB adapters) the line's parity decides. A break has its own
// mark, an overrun only a counter.
TEST_F(DeviceSourceTest, LineErrorsAreToldApartByMarksAndCounters) {
  struct Case {
    const char* what;
    const char* settings;
    std::optional<LineCounters> after;  // the counters at the read; nullopt: none kept
    ByteBuffer wire;                    // as the driver marks it
    std::vector<std::int16_t> events;
    ByteBuffer data;
  };
  const LineCounters zero{};
  const Case cases[] = {
      {"bad character, parity line, no counters",
       "9600,E,8,1",
       std::nullopt,
       Hex("01 FF 00 41"),
       {kCommErrorRxParity},
       Hex("01 41")},
      {"bad character, no parity, no counters",
       "9600,N,8,1",
       std::nullopt,
       Hex("FF 00 41"),
       {kCommErrorFrame},
       Hex("41")},
      {"break", "9600,E,8,1", std::nullopt, Hex("FF 00 00 02"), {kCommErrorBreak}, Hex("02")},
      {"parity counted on a line without parity",
       "9600,N,8,1",
       LineCounters{0, 1, 0, 0},
       Hex("FF 00 41"),
       {kCommErrorRxParity},
       Hex("41")},
      {"framing counted on a parity line",
       "9600,E,8,1",
       LineCounters{1, 0, 0, 0},
       Hex("FF 00 41"),
       {kCommErrorFrame},
       Hex("41")},
      {"overrun first, then the marks",
       "9600,E,8,1",
       LineCounters{0, 0, 2, 1},
       Hex("03 FF 00 00 FF FF"),
       {kCommErrorOverrun, kCommErrorBreak},
       Hex("03 FF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    calls.Counters(c.after ? std::optional(zero) : std::nullopt);
    port->Settings(c.settings);
    port->PortOpen(true);
    calls.Counters(c.after);
    calls.NextReadGives(c.wire);
    line.Write(Hex("00"));  // what the driver really had; the read gives the marked bytes
    ASSERT_TRUE(RunUntil([&] { return events.size() == c.events.size(); }));
    loop.RunFor(2ms);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(port->Input(), c.data);
    port->PortOpen(false);
  }
}

// What of the driver's RS-485 settings the source sets.
struct Rs485Fields {
  __u32 flags = 0;
  __u32 before = 0;
  __u32 after = 0;
  bool operator==(const Rs485Fields&) const = default;
  friend void PrintTo(const Rs485Fields& f, std::ostream* out) {
    *out << "flags " << f.flags << " before " << f.before << " after " << f.after;
  }
};

Rs485Fields Fields(const serial_rs485& s) {
  return {s.flags, s.delay_rts_before_send, s.delay_rts_after_send};
}

serial_rs485 Rs485(__u32 flags, __u32 before = 0, __u32 after = 0) {
  serial_rs485 settings{};
  settings.flags = flags;
  settings.delay_rts_before_send = before;
  settings.delay_rts_after_send = after;
  return settings;
}

// The driver is asked for RS-485 mode with the flags and delays of each option combination,
// after the line is set and before the device is marked exclusive; closing gives the driver
// back what it had. Of the driver's own settings only the bus termination stays.
TEST_F(DeviceSourceTest, Rs485OptionsBecomeTheDriversSettingsUntilClosing) {
  constexpr __u32 kOn = SER_RS485_ENABLED;
  const struct {
    const char* options;
    serial_rs485 before;
    serial_rs485 given;
  } cases[] = {
      {",rs485", Rs485(0), Rs485(kOn | SER_RS485_RTS_ON_SEND)},
      {",rs485,rts_before=2,rts_after=3", Rs485(0), Rs485(kOn | SER_RS485_RTS_ON_SEND, 2, 3)},
      {",rs485=inverted", Rs485(0), Rs485(kOn | SER_RS485_RTS_AFTER_SEND)},
      {",rts_after=100,rs485=inverted", Rs485(0), Rs485(kOn | SER_RS485_RTS_AFTER_SEND, 0, 100)},
      {",rs485",
       Rs485(kOn | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX | SER_RS485_TERMINATE_BUS, 7,
             9),
       Rs485(kOn | SER_RS485_RTS_ON_SEND | SER_RS485_TERMINATE_BUS)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    port = MakePort(c.options);
    calls.Rs485Driver(c.before);
    calls.rs485Given.clear();
    calls.requests.clear();
    port->PortOpen(true);
    EXPECT_THAT(calls.requests, ::testing::IsSupersetOf({Request::GetRs485, Request::SetRs485}));
    const auto at = [&](Request r) {
      return std::find(calls.requests.begin(), calls.requests.end(), r) - calls.requests.begin();
    };
    EXPECT_LT(at(Request::SetLine), at(Request::GetRs485));
    EXPECT_LT(at(Request::SetRs485), at(Request::Exclusive));
    ASSERT_EQ(calls.rs485Given.size(), 1u);
    EXPECT_EQ(Fields(calls.rs485Given[0]), Fields(c.given));
    port->Output(Hex("5A"));
    EXPECT_EQ(RunAndCollect(1), Hex("5A"));

    calls.requests.clear();
    port->PortOpen(false);
    EXPECT_THAT(calls.requests, ElementsAre(Request::SetRs485, Request::NotExclusive));
    ASSERT_EQ(calls.rs485Given.size(), 2u);
    EXPECT_EQ(Fields(calls.rs485Given[1]), Fields(c.before));
  }
  // Without the option the driver's mode is not touched.
  port = MakePort();
  calls.requests.clear();
  port->PortOpen(true);
  port->PortOpen(false);
  EXPECT_THAT(calls.requests, ::testing::Not(::testing::Contains(Request::GetRs485)));
  EXPECT_THAT(calls.requests, ::testing::Not(::testing::Contains(Request::SetRs485)));
}

// A pty has no RS-485 mode, as most USB adapters have none: the opening fails with the reason,
// and nothing of it is left (no descriptor, no lock, no exclusive mark, the driver as it was).
TEST_F(DeviceSourceTest, ADriverThatRefusesRs485FailsTheOpeningCleanly) {
  const struct {
    const char* what;
    std::function<void(FaultySyscalls&)> plan;
    std::string reason;
    std::size_t settingsGiven;  // to the driver, putting back included
  } cases[] = {
      {"a pty", [](FaultySyscalls&) {},
       ": the driver has no RS-485 mode: Inappropriate ioctl for device", 0},
      {"mode refused",
       [](FaultySyscalls& c) {
         c.Rs485Driver(Rs485(0));
         c.FailNext(Request::SetRs485, EINVAL);
       },
       ": the driver refuses RS-485 mode: Invalid argument", 0},
      {"exclusive refused after the mode was set",
       [](FaultySyscalls& c) {
         c.Rs485Driver(Rs485(0));
         c.FailNext(Request::Exclusive, EIO);
       },
       ": Input/output error", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Rs485Driver(std::nullopt);
    calls.rs485Given.clear();
    c.plan(calls);
    port = MakePort(",rs485,rts_after=1");
    calls.requests.clear();
    const auto failure = FailureFrom([&] { port->PortOpen(true); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Number(), kDeviceNotAvailable);
    EXPECT_EQ(failure->Description(), "Device not available: " + line.SlavePath() + c.reason);
    EXPECT_FALSE(port->PortOpen());
    EXPECT_THAT(calls.open, IsEmpty());
    ASSERT_EQ(calls.rs485Given.size(), c.settingsGiven);
    if (c.settingsGiven == 2) {
      EXPECT_EQ(Fields(calls.rs485Given.back()), Fields(Rs485(0)));  // as it was
    }
    if (c.settingsGiven == 0) {
      EXPECT_THAT(calls.requests, ::testing::Not(::testing::Contains(Request::Exclusive)));
    }

    calls.Rs485Driver(std::nullopt);
    port = MakePort();
    port->PortOpen(true);  // no lock or mark in the way
    port->Output(Hex("A5"));
    EXPECT_EQ(RunAndCollect(1), Hex("A5"));
    port->PortOpen(false);
  }
}

TEST_F(DeviceSourceTest, TheSpecsGapIsThePortsUnlessTheHostSetsOne) {
  const struct {
    const char* options;
    std::chrono::microseconds gap;
    std::chrono::microseconds at9600;  // once the settings change
  } cases[] = {
      {"", port::FrameGap(19200), port::FrameGap(9600)},
      {",gap=auto", port::FrameGap(19200), port::FrameGap(9600)},
      {",gap=0", 0us, 0us},
      {",gap=250", 250us, 250us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    port = MakePort(c.options);
    EXPECT_EQ(port->OutputGap(), c.gap);
    port->Settings("9600,E,8,1");
    EXPECT_EQ(port->OutputGap(), c.at9600);
    port->OutputGap(40us);
    EXPECT_EQ(port->OutputGap(), 40us);
  }
}

// A listener on a line that others drive takes nothing from them: read-only, no lock, no
// exclusive mark set or cleared, no RS-485 mode, RTS dropped; the owner opens beside it.
TEST_F(DeviceSourceTest, AListenerTakesNothingFromTheLinesOwner) {
  const auto listening = [&](std::int16_t) -> std::unique_ptr<port::ByteSource> {
    port::PortSpec spec;
    spec.path = line.SlavePath();
    spec.rs485 = port::Rs485::Normal;  // asked for, and still left alone
    return std::make_unique<DeviceSource>(std::move(spec), calls, DeviceSource::Access::kListen);
  };
  port::SerialPort listener(loop, listening);
  listener.Settings("19200,E,8,1");
  listener.PortOpen(true);
  EXPECT_EQ(calls.openFlags.back() & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(calls.locks, 0);
  EXPECT_THAT(calls.requests, ::testing::Contains(Request::DropModemLines));
  for (const Request taking : {Request::Exclusive, Request::SetRs485}) {
    EXPECT_THAT(calls.requests, ::testing::Not(::testing::Contains(taking)));
  }
  port->PortOpen(true);  // the owner, with its lock and its mark
  EXPECT_EQ(calls.locks, 1);
  calls.requests.clear();
  listener.PortOpen(false);
  EXPECT_THAT(calls.requests, ::testing::Not(::testing::Contains(Request::NotExclusive)));
  port->PortOpen(false);

  // What the line carries reaches the listener.
  std::vector<ByteBuffer> frames;
  listener.Frames([&](const port::Frame& frame) {
    frames.emplace_back(frame.bytes.begin(), frame.bytes.end());
  });
  listener.RThreshold(1);
  listener.OnComm([&] { listener.Input(); });
  listener.PortOpen(true);
  line.Write(Hex("11 03 00 6B 00 03 76 87"));
  EXPECT_TRUE(RunUntil([&] { return !frames.empty(); }));
  EXPECT_THAT(frames, ElementsAre(Hex("11 03 00 6B 00 03 76 87")));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
