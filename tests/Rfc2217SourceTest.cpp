// The serial component on a Telnet COM-PORT-OPTION connection, as to a device server's rfc2217
// port: the line up only once its settings are confirmed, each refusal (at opening, in time, or
// of settings written while open) the line gone once with its reason, line errors as a local
// device's, the purge ahead of each query, 0xFF escaped however the socket splits the writes,
// and the simulator's server setting the line as the control asks. The far end is a listener of
// the test on the loopback interface, driven byte by byte, or `tolvane slave`'s server in-process.
#include "platform/posix/net/Rfc2217Source.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/PortSources.h"
#include "slave/TcpSlave.h"
#include "support/Failure.h"
#include "support/FaultySyscalls.h"
#include "support/Hex.h"
#include "support/LineRig.h"
#include "support/Loopback.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FailureFrom;
using ::testing::HasSubstr;
using testing::Hex;
using testing::HexOf;
using ::testing::IsEmpty;
using testing::LoopbackListener;

// What the client asks first, and what a server sends to agree to all of it.
const char* const kRequests = "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C";
const char* const kAgreed = "FF FD 00 FF FB 00 FF FD 03 FF FB 03 FF FD 2C";
// The masks, then the settings of 9600,N,8,1 and no flow control.
const char* const kMasks = "FF FA 2C 0A 1E FF F0 FF FA 2C 0B 00 FF F0";
const char* const kSettings9600N81 =
    "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
    "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0";
const char* const kConfirmed9600N81 =
    "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 "
    "FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0";
const char* const kPurge = "FF FA 2C 0C 01 FF F0";

std::string Spaced(const std::string& a, const std::string& b) {
  return a + " " + b;
}

struct Rfc2217SourceTest : ::testing::Test {
  testing::FaultySyscalls calls;
  EpollLoop loop;
  LoopbackListener far;
  std::vector<std::int16_t> events;
  std::vector<std::string> reasons;  // told by OnConnectError
  std::unique_ptr<port::SerialPort> port;
  int peer = -1;

  ~Rfc2217SourceTest() override {
    if (peer >= 0) ::close(peer);
  }

  std::string Spec() const { return "rfc2217://127.0.0.1:" + std::to_string(far.Port()); }
  void MakePort(const std::string& spec) {
    PortMap map;
    map.Map(1, spec);
    port = std::make_unique<port::SerialPort>(loop, PortSources(map, calls));
    port->OnComm([this] { events.push_back(port->CommEvent()); });
    port->OnConnectError([this](const std::string& reason) { reasons.push_back(reason); });
  }
  bool RunUntil(const std::function<bool()>& condition) {
    return loop.RunUntil(condition, loop.Now() + 5s);
  }
  // Opens the port and takes the connection on the far side.
  void OpenAndAccept() {
    port->PortOpen(true);
    ASSERT_TRUE(RunUntil([&] {
      peer = far.Accept(0ms);
      return peer >= 0;
    }));
  }
  // What the far end receives next: `count` bytes, the loop run meanwhile.
  std::string Next(std::size_t count) {
    ByteBuffer got;
    RunUntil([&] {
      const ByteBuffer part = testing::ReadFrom(peer, count - got.size(), 0ms);
      got.insert(got.end(), part.begin(), part.end());
      return got.size() >= count;
    });
    return HexOf(got);
  }
  std::string Next(const std::string& expected) { return Next(Hex(expected).size()); }
  // Plays a server that agrees and confirms 9600,N,8,1, up to the line being up.
  void OpenAndSetUp() {
    OpenAndAccept();
    ASSERT_EQ(Next(kRequests), HexOf(Hex(kRequests)));
    testing::WriteTo(peer, Hex(kAgreed));
    const std::string set = Spaced(kMasks, kSettings9600N81);
    ASSERT_EQ(Next(set), HexOf(Hex(set)));
    testing::WriteTo(peer, Hex(kConfirmed9600N81));
    ASSERT_TRUE(RunUntil([&] { return port->CommID() >= 0; }));
  }
  // Nothing more reaches the far end for a while.
  bool Quiet() {
    loop.RunFor(30ms);
    return testing::ReadFrom(peer, 1, 0ms).empty();
  }
};

TEST_F(Rfc2217SourceTest, TheLineIsUpOnceItsSettingsAreConfirmedAndCarriesDataBothWays) {
  MakePort(Spec());
  port->Settings("19200,O,7,2");
  port->RThreshold(4);
  OpenAndAccept();
  EXPECT_EQ(port->SourceName(), Spec());
  EXPECT_EQ(port->OutputGap(), 0us);
  port->Output(Hex("01 06 FF FF"));  // waits until the line is set
  EXPECT_EQ(Next(kRequests), HexOf(Hex(kRequests)));
  testing::WriteTo(peer, Hex(kAgreed));
  const char* const settings =
      "FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 07 FF F0 FF FA 2C 03 02 FF F0 "
      "FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0";
  EXPECT_EQ(Next(Spaced(kMasks, settings)), HexOf(Hex(Spaced(kMasks, settings))));
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(port->CommID(), -1);
  // The answers, and a byte the line had before them: dropped, as received at other settings.
  testing::WriteTo(peer, Hex("77 FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 07 FF F0 "
                             "FF FA 2C 67 02 FF F0 FF FA 2C 68 02 FF F0 FF FA 2C 69 01 FF F0"));
  EXPECT_EQ(Next(6), "01 06 FF FF FF FF");
  EXPECT_GE(port->CommID(), 0);
  EXPECT_EQ(port->ConnectError(), "");

  // A reply with 0xFF doubled, after a notice of every line error.
  testing::WriteTo(peer, Hex("FF FA 2C 6A 1E FF F0 01 FF FF 02 FF FF"));
  ASSERT_TRUE(RunUntil([&] { return events.size() == 5; }));
  EXPECT_THAT(events, ElementsAre(kCommErrorOverrun, kCommErrorRxParity, kCommErrorFrame,
                                  kCommErrorBreak, kCommEventReceive));
  EXPECT_EQ(port->Input(), Hex("01 FF 02 FF"));
  EXPECT_THAT(reasons, IsEmpty());
}

// A server that says no, or says nothing in time, is a line that cannot be had: the line gone
// once, its reason on the port and told to the host, output refused naming it, the connection
// closed.
TEST_F(Rfc2217SourceTest, ARefusalAtOpeningIsTheLineGoneOnceWithItsReason) {
  const struct {
    const char* name;
    const char* answer;  // to the requests
    bool agreeFirst;     // the option agreed, then this to the settings
    bool hangUp;
    const char* reason;
  } cases[] = {
      {"a raw telnet port", "FF FD 00 FF FB 00 FF FE 2C", false, false,
       "the server refuses COM-PORT-OPTION (RFC 2217)"},
      {"no binary", "FF FC 00", false, false, "the server refuses binary transmission"},
      {"another rate", "FF FA 2C 65 00 00 4B 00 FF F0", true, false,
       "the server cannot take 9600 baud: it answered 19200 baud"},
      {"hardware flow control kept",
       "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 "
       "FF FA 2C 68 01 FF F0 FF FA 2C 69 03 FF F0",
       true, false, "the server cannot take no flow control: it answered hardware flow control"},
      {"no answer to the option", "", false, false, "no answer to COM-PORT-OPTION within 300 ms"},
      {"no answer to the settings", "FF FA 2C 65 00 00 25 80 FF F0", true, false,
       "no answer to SET-DATASIZE within 300 ms"},
      {"the server hangs up", "", true, true,
       "the server ended the connection before the settings were confirmed"},
      // As ser2net does when the line is taken.
      {"the server turns the connection away",
       "FF FB 03 50 6F 72 74 27 73 20 64 65 76 69 63 65 20 61 6C 72 65 61 64 79 20 69 6E 20 75 "
       "73 65 0D 0A",
       false, true,
       "the server ended the connection before the settings were confirmed, saying \"Port's "
       "device already in use\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    reasons.clear();
    MakePort(Spec() + ",connect_timeout=300");
    const auto started = std::chrono::steady_clock::now();
    OpenAndAccept();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
    Next(kRequests);
    if (c.agreeFirst) {
      testing::WriteTo(peer, Hex(kAgreed));
      Next(Spaced(kMasks, kSettings9600N81));
    }
    testing::WriteTo(peer, Hex(c.answer));
    if (c.hangUp) {
      ::close(peer);
      peer = -1;
    }
    ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
    loop.RunFor(20ms);
    EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
    EXPECT_THAT(port->ConnectError(), HasSubstr(c.reason));
    EXPECT_THAT(reasons, ElementsAre(port->ConnectError()));
    EXPECT_EQ(port->CommID(), -1);
    const auto refused = FailureFrom([&] { port->Output(Hex("01")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Number(), kDeviceNotAvailable);
    EXPECT_THAT(refused->Description(), HasSubstr(Spec() + ": " + c.reason));
    if (peer >= 0) {
      // Closed on our side: the far end reads the end of the stream.
      EXPECT_TRUE(RunUntil([&] {
        char byte = 0;
        return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
      }));
      ::close(peer);
      peer = -1;
    }
    port->PortOpen(false);
  }
  EXPECT_THAT(calls.open, IsEmpty());
}

TEST_F(Rfc2217SourceTest, SettingsWrittenWhileOpenAreSentAtOnceAndARefusalEndsTheLine) {
  MakePort(Spec());
  OpenAndSetUp();
  port->Settings("38400,E,8,1");
  const char* const change =
      "FF FA 2C 01 00 00 96 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 03 FF F0 "
      "FF FA 2C 04 01 FF F0";
  EXPECT_EQ(Next(change), HexOf(Hex(change)));
  testing::WriteTo(peer, Hex("FF FA 2C 65 00 00 96 00 FF F0 FF FA 2C 66 08 FF F0 "
                             "FF FA 2C 67 03 FF F0 FF FA 2C 68 01 FF F0"));
  loop.RunFor(30ms);
  EXPECT_THAT(events, IsEmpty());

  port->Settings("4000000,E,8,1");
  Next(change);
  testing::WriteTo(peer, Hex("FF FA 2C 65 00 00 96 00 FF F0"));
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  loop.RunFor(20ms);
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  EXPECT_EQ(port->ConnectError(), "the server cannot take 4000000 baud: it answered 38400 baud");
  EXPECT_THAT(reasons, ElementsAre(port->ConnectError()));
  EXPECT_EQ(port->Settings(), "4000000,E,8,1");  // what the control asked for; the line has gone
}

// Output that follows at once on the control emptying stale bytes is a query on a line that had
// traffic left: the server is asked to drop the rest of it, ahead of the query. A clean line is
// not purged.
TEST_F(Rfc2217SourceTest, APurgeGoesAheadOfAQueryThatFoundStaleBytes) {
  MakePort(Spec());
  OpenAndSetUp();
  EXPECT_THAT(port->Input(), IsEmpty());
  port->Output(Hex("01 03"));
  EXPECT_EQ(Next(2), "01 03");
  testing::WriteTo(peer, Hex("05"));  // a reply too late for its query
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 1; }));
  EXPECT_EQ(port->Input(), Hex("05"));
  port->Output(Hex("01 04"));
  EXPECT_EQ(Next(Spaced(kPurge, "01 04")), HexOf(Hex(Spaced(kPurge, "01 04"))));
  port->Output(Hex("06"));  // no emptying in between
  EXPECT_EQ(Next(1), "06");
  // Its confirmation is neither data nor an event.
  testing::WriteTo(peer, Hex("FF FA 2C 70 01 FF F0 07"));
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 1; }));
  testing::WriteTo(peer, Hex("08"));
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 2; }));
  EXPECT_EQ(port->Input(), Hex("07 08"));
  testing::WriteTo(peer, Hex("09"));
  ASSERT_TRUE(RunUntil([&] { return port->InBufferCount() == 1; }));
  port->Output(Hex("0A"));  // a byte came since the last emptying: no purge
  EXPECT_EQ(Next(1), "0A");
  EXPECT_TRUE(Quiet());
  EXPECT_THAT(events, IsEmpty());
}

// However the socket cuts a write, a doubled 0xFF reaches the server whole, and nothing of the
// session's own is sent between its two halves.
TEST_F(Rfc2217SourceTest, ShortSendsNeverSplitAnEscapedByte) {
  using Call = testing::FaultySyscalls::Call;
  MakePort(Spec());
  OpenAndSetUp();
  calls.WriteLimit(1);
  port->Output(Hex("FF 02"));    // the first half of FF FF goes out at once
  port->Settings("9600,N,8,1");  // its commands wait for the second half
  calls.FailNext(Call::Send, EAGAIN);
  const char* const resent =
      "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
      "FF FA 2C 04 01 FF F0";
  const std::string expected = Spaced(Spaced("FF FF", resent), "02");
  EXPECT_EQ(Next(expected), HexOf(Hex(expected)));
  calls.WriteLimit(3);
  port->Output(Hex("FF FF 03 FF"));
  EXPECT_EQ(Next("FF FF FF FF 03 FF FF"), "FF FF FF FF 03 FF FF");
  EXPECT_TRUE(Quiet());
  EXPECT_THAT(events, IsEmpty());
}

// The simulator's own server, on the same loop, through the whole control: the settings the
// control sets are the simulator's, registers full of 0xFFFF come back whole, a parity changed
// between two openings reaches it, and a framing error it notifies is the control's line event.
TEST_F(Rfc2217SourceTest, TheSimulatorsServerTakesTheControlsSettingsAndNotifiesLineErrors) {
  slave::TcpSlave simulator(loop, "127.0.0.1", 0, 1, {.lineError = 3}, slave::TcpFraming::Rfc2217);
  testing::LineRig rig(loop, "rfc2217://" + simulator.Address());
  rig.control->BaudRate(EnumBaudRate::BPS__19200);
  rig.control->Parity(EnumParity::Even);
  rig.control->DataBit(EnumDataBit::DataBit_8);
  rig.control->StopBit(EnumStopBit::StopBit_2);
  rig.control->RespondTimeOut(1000);
  rig.control->OpenPort();
  ASSERT_TRUE(rig.desktop.boxes.empty());

  const HostArray<std::int16_t> ones({-1, -1, -1, -1});
  ASSERT_NE(rig.control->FC10_PresetMultiRegisters_4X(1, 10, 4, ones), 0);
  ASSERT_TRUE(rig.WaitIdle(loop));
  EXPECT_EQ(simulator.LineSettings(), (port::LineSettings{19200, port::Parity::Even, 8, 2}));
  ASSERT_NE(rig.control->FC03_ReadHoldingRegister_4X(1, 10, 4), 0);
  ASSERT_TRUE(rig.WaitIdle(loop));
  ASSERT_EQ(rig.events.events.size(), 2u);
  EXPECT_EQ(rig.events.events[1].commStatus, kStatusGoodReply);
  EXPECT_EQ(rig.events.events[1].data, (std::vector<int>{-1, -1, -1, -1}));

  // The third reply comes after a framing error: the line event, as a local device raises it.
  rig.events.events.clear();
  ASSERT_NE(rig.control->FC03_ReadHoldingRegister_4X(1, 10, 1), 0);
  ASSERT_TRUE(rig.WaitIdle(loop));
  ASSERT_FALSE(rig.events.events.empty());
  EXPECT_EQ(rig.events.events[0].id, testing::ids::kLineError);
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusLineError);
  EXPECT_EQ(rig.events.events[0].commError, kCommErrorFrame);

  rig.control->ClosePort();
  rig.control->Parity(EnumParity::Odd);
  rig.control->OpenPort();
  ASSERT_TRUE(RunUntil([&] {
    return simulator.LineSettings() == port::LineSettings{19200, port::Parity::Odd, 8, 2};
  }));
  EXPECT_TRUE(rig.desktop.boxes.empty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
