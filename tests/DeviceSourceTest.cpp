// The termios device source under system-call faults a pty cannot make: interrupted, refused and
// short calls, I/O errors at any step of an opening, settings the driver refuses, and line errors
// told apart by their marks and the driver's counters. The device is a pty made by the test; the
// faults are planned on the calls the source makes to it.
#include "platform/posix/DeviceSource.h"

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

#include "support/FaultySyscalls.h"
#include "support/Hex.h"
#include "support/PtyPortFixture.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::posix {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tolvane::testing::FaultySyscalls;
using tolvane::testing::Hex;
using Call = FaultySyscalls::Call;
using Request = FaultySyscalls::Request;

struct DeviceSourceTest : tolvane::testing::PtyPortFixture {
  FaultySyscalls calls;
  std::unique_ptr<port::SerialPort> port = MakePort();

  std::unique_ptr<port::SerialPort> MakePort() {
    PortMap map;
    map.Map(1, line.SlavePath());
    auto made = std::make_unique<port::SerialPort>(loop, DeviceSources(map, calls));
    made->Settings("19200,E,8,1");
    Record(*made);
    return made;
  }
  // The failure `call` raised, or none.
  static std::optional<RuntimeFailure> FailureFrom(const std::function<void()>& call) {
    try {
      call();
    } catch (const RuntimeFailure& failure) {
      return failure;
    }
    return std::nullopt;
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

}  // namespace
}  // namespace tolvane::posix
