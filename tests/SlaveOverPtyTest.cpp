// The control on the Linux serial port against the slave simulator on a pseudo-terminal, both on
// one message loop: every function code, the exception replies and each fault option.
#include "slave/SlaveServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FaultySyscalls.h"
#include "support/LineRig.h"
#include "support/PtyRelay.h"
#include "tolvane/codec/modModbus.h"

namespace tolvane::slave {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::LineRig;
using testing::RecordedEvent;
using Clock = posix::EpollLoop::Clock;

using namespace testing::ids;

// Each byte becomes an int from 0 to 255, so a frame can be matched element by element against the
// numbers an event carries.
std::vector<int> Ints(const Bytes& bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// The frame is taken by value, so the caller's bytes stay as they were and the result is two bytes
// longer. The seven bytes of the raw reply below become nine, which is the count its event must
// report.
Bytes WithCrc(Bytes frame) {
  AppendCrc(frame);
  return frame;
}

// Repacks a frame as the array type DirectSendData takes. The tests put the CRC on first, with
// WithCrc.
HostArray<std::uint8_t> Raw(const Bytes& frame) {
  return HostArray<std::uint8_t>(frame);
}

// Puts a simulator and a control on the two ends of one pseudo-terminal. A test calls Start once
// for its faults and then Run for each query; both sides are served by the same loop, so neither
// needs a thread.
class SlaveOverPty : public ::testing::Test {
 protected:
  // The server is built before the rig opens the other end, so a slave is already there when the
  // first query leaves. Tests in which a reply may never come pass 200 ms here, which keeps the
  // wait for the timeout short. The id is the address the slave answers to.
  void Start(FaultOptions faults = {}, std::int32_t replyTimeoutMs = 1000, std::uint8_t id = 1) {
    server = std::make_unique<SlaveServer>(loop, SlaveServer::Line{pty.Fd(), kPtySilence}, id,
                                           faults, calls);
    rig = std::make_unique<LineRig>(loop, pty.Path());
    rig->Open(replyTimeoutMs);
    // A failed ASSERT leaves just this helper, and the test body goes on after it.
    ASSERT_TRUE(rig->control->CommStatus() == 0) << "port did not open";
  }

  // Runs the query to its end; the events it raised.
  std::vector<RecordedEvent> Run(const std::function<std::int32_t(Modbus&)>& call,
                                 std::int32_t* tid = nullptr) {
    // Drops what earlier queries recorded, so the events returned belong to this call alone.
    rig->events.events.clear();
    const std::int32_t id = call(*rig->control);
    // Zero is the control's answer for a query it did not accept; any other value is the
    // transaction number, which the event repeats.
    EXPECT_NE(id, 0) << "request refused";
    if (tid) *tid = id;
    // Waiting here drives the loop, and with it the simulator as well as the control. Without it
    // the request would have nobody to answer it.
    EXPECT_TRUE(rig->WaitIdle(loop)) << "query still outstanding";
    EXPECT_TRUE(rig->desktop.boxes.empty());
    return rig->events.events;
  }

  Modbus& Control() { return *rig->control; }

  // Members are destroyed in reverse order, so the rig and the server go before the loop, the
  // terminal and the call seam they were built on. Keep these three above the two pointers.
  posix::EpollLoop loop;
  PseudoTerminal pty;
  testing::FaultySyscalls calls;  // the simulator's, passing everything unplanned on
  std::unique_ptr<SlaveServer> server;
  std::unique_ptr<LineRig> rig;
};

// One query with the event it must raise. The data is what the event carries, empty for writes,
// and effect is left null where the request changes nothing.
struct RoundTrip {
  const char* name;
  std::function<std::int32_t(Modbus&)> call;
  int event;
  std::vector<int> data;
  std::int16_t count;
  std::function<bool(DataTables&)> effect;  // what the request left in the slave's tables
};

// The cases share one slave and run in order, so an earlier write is visible to a later read. fc01
// expects coil 7 off and therefore has to come before fc05, which turns it on; the raw case reads
// registers 1 and 2, which no write in between touches.
TEST_F(SlaveOverPty, EveryFunctionCodeRoundTrips) {
  Start();
  DataTables& t = server->Tables();
  t.Coil(1, true);
  t.Coil(3, true);
  // The control hands registers out as signed 16-bit values, so 0xFFFF must arrive as -1.
  t.Holding(0, 0xFFFF);
  t.Holding(1, 10);
  t.Holding(2, 258);
  // Start value for the mask write: 0x12 AND 0xF2 is 0x12, 0x25 AND NOT 0xF2 is 0x05, and together
  // they make the 0x17 expected below.
  t.Holding(5, 0x12);

  const HostArray<bool> coils{true, false, true, true, false, false, true, true, true, false};
  const HostArray<std::int16_t> registers{10, 258, 7};  // the third is beyond the count
  // Reads registers 1 and 2, set above to 10 and 258, so the reply carries 00 0A 01 02.
  const Bytes rawRequest = WithCrc({0x01, 0x03, 0x00, 0x01, 0x00, 0x02});
  // Inputs rest with the odd ones on, and input register k holds k. Address -3 is therefore
  // 0xFFFD, and the three registers up to 0xFFFF read as -3, -2 and -1.
  const std::vector<RoundTrip> cases = {
      {"fc01",
       [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 10); },
       kFC01,
       {0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
       10,
       nullptr},
      {"fc02",
       [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 5); },
       kFC02,
       {0, 1, 0, 1, 0},
       5,
       nullptr},
      {"fc03",
       [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 3); },
       kFC03,
       {-1, 10, 258},
       3,
       nullptr},
      {"fc04 at the top of the table",
       [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, -3, 3); },
       kFC04,
       {-3, -2, -1},
       3,
       nullptr},
      {"fc05",
       [](Modbus& m) { return m.FC05_ForceSingleCoil_0X(1, 7, true); },
       kFC05,
       {},
       0,
       [](DataTables& t) { return t.Coil(7); }},
      {"fc06",
       [](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 4, -2); },
       kFC06,
       {},
       0,
       [](DataTables& t) { return t.Holding(4) == 0xFFFE; }},
      {"fc0f",
       [&](Modbus& m) { return m.FC0F_ForceMultiCoils_0X(1, 20, 10, coils); },
       kFC0F,
       {},
       0,
       [](DataTables& t) {
         // Repeats the coils sent, because a lambda without captures cannot reach the array
         // outside.
         const bool want[] = {true, false, true, true, false, false, true, true, true, false};
         for (int k = 0; k < 10; ++k) {
           if (t.Coil(20 + k) != want[k]) return false;
         }
         // Ten coils travel in two bytes, leaving six padding bits; coil 30 is where the first of
         // them would land.
         return !t.Coil(30);
       }},
      {"fc10",
       [&](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, 100, 2, registers); },
       kFC10,
       {},
       0,
       [](DataTables& t) {
         // The array holds three values but the count is 2, so register 102 must keep its 0.
         return t.Holding(100) == 10 && t.Holding(101) == 258 && t.Holding(102) == 0;
       }},
      {"fc16",
       [](Modbus& m) { return m.FC16_MaskWriteRegister_4X(1, 5, 0xF2, 0x25); },
       kFC16,
       {},
       0,
       [](DataTables& t) { return t.Holding(5) == 0x17; }},
      {"raw", [&](Modbus& m) { return m.DirectSendData(Raw(rawRequest)); }, kDirect,
       Ints(WithCrc({0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02})), 9, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t tid = 0;
    const auto events = Run(c.call, &tid);
    // Stops here when there is no event, since the checks below index the first one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, c.event);
    EXPECT_EQ(events[0].transactionID, tid);
    EXPECT_EQ(events[0].commStatus, kStatusGoodReply);
    EXPECT_EQ(events[0].commError, 0);
    EXPECT_THAT(events[0].data, ElementsAreArray(c.data));
    EXPECT_EQ(events[0].count, c.count);
    EXPECT_EQ(Control().CommStatus(), kStatusReady);
    // An empty std::function throws when called, so the read cases are skipped.
    if (c.effect) {
      EXPECT_TRUE(c.effect(t));
    }
  }
}

// A query the slave must refuse; what counts as refused is decided by the test that runs it.
struct Refusal {
  const char* name;
  std::function<std::int32_t(Modbus&)> call;
};

// The control ends an exception reply with status 0 and no event; it sees one only where the
// normal reply is no longer than the five bytes of an exception (a read of 0 coils or inputs).
TEST_F(SlaveOverPty, ExceptionRepliesEndTheQueryWithoutAnEvent) {
  Start({}, 200);
  // A normal reply to a read of 0 coils would be address, function, byte count and two CRC bytes:
  // five bytes, as long as the exception reply.
  const std::vector<Refusal> cases = {
      {"fc01 quantity 0", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 0); }},
      {"fc02 quantity 0", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Run(c.call).empty());
    EXPECT_EQ(Control().CommStatus(), kStatusReady);
    EXPECT_EQ(Control().CommError(), 0);
  }
}

// Longer normal replies keep the control waiting for bytes an exception never brings; whatever
// the control makes of that, no refused request may look like a success or change the tables.
TEST_F(SlaveOverPty, RefusedRequestsNeverSucceed) {
  Start({}, 200);
  // One coil more than the 1968 a single request may write.
  const HostArray<bool> manyCoils(std::vector<bool>(1969, true));
  const HostArray<std::int16_t> registers{1, 2};
  // Addresses are 16-bit: -1 is 65535, so two items run past the end, and -100 is 65436, from
  // where 125 registers would reach 65561.
  const std::vector<Refusal> cases = {
      {"fc01 quantity 2001", [](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 2001); }},
      {"fc02 past the table", [](Modbus& m) { return m.FC02_ReadInputStatus_1X(1, -1, 2); }},
      {"fc03 quantity 126", [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 126); }},
      {"fc04 past the table", [](Modbus& m) { return m.FC04_ReadInputRegister_3X(1, -100, 125); }},
      {"fc0f quantity 1969",
       [&](Modbus& m) { return m.FC0F_ForceMultiCoils_0X(1, 0, 1969, manyCoils); }},
      {"fc10 past the table",
       [&](Modbus& m) { return m.FC10_PresetMultiRegisters_4X(1, -1, 2, registers); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No event at all also passes; the one outcome ruled out is a good reply.
    for (const auto& event : Run(c.call)) EXPECT_NE(event.commStatus, kStatusGoodReply);
  }
  // The refused coil write starts at coil 0 and the refused register write at 0xFFFF, so a partly
  // executed request would show in these two places.
  EXPECT_FALSE(server->Tables().Coil(0));
  EXPECT_EQ(server->Tables().Holding(0xFFFF), 0);
}

// A raw query returns the reply bytes as they came, so here the exception code itself can be
// compared.
struct RawExchange {
  const char* name;
  Bytes request;  // without CRC
  Bytes reply;    // with CRC
};

TEST_F(SlaveOverPty, RawRequestsSeeTheExceptionCodes) {
  Start();
  // The requests fail for different reasons: function 08 is not served, two registers from 0xFFFF
  // pass the end of the table, and a coil value must be FF00 or 0000, not 1234.
  const std::vector<RawExchange> cases = {
      {"illegal function",
       {0x01, 0x08, 0x00, 0x00, 0x12, 0x34},
       ExceptionReply(0x01, 0x08, kIllegalFunction)},
      {"illegal data address",
       {0x01, 0x03, 0xFF, 0xFF, 0x00, 0x02},
       ExceptionReply(0x01, 0x03, kIllegalDataAddress)},
      {"illegal coil value",
       {0x01, 0x05, 0x00, 0x00, 0x12, 0x34},
       ExceptionReply(0x01, 0x05, kIllegalDataValue)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = Run([&](Modbus& m) { return m.DirectSendData(Raw(WithCrc(c.request))); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kDirect);
    EXPECT_THAT(events[0].data, ElementsAreArray(Ints(c.reply)));
  }
}

TEST_F(SlaveOverPty, ForcedExceptionEndsEveryQueryAndWritesNothing) {
  Start({.exception = 0x04}, 200);
  EXPECT_TRUE(Run([](Modbus& m) { return m.FC01_ReadCoilStatus_0X(1, 0, 0); }).empty());
  EXPECT_EQ(Control().CommStatus(), kStatusReady);
  // The normal reply to this write has eight bytes and the exception five, so the control may
  // still be waiting when the time is up.
  for (const auto& event : Run([](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 1, 5); })) {
    EXPECT_NE(event.commStatus, kStatusGoodReply);
  }
  EXPECT_EQ(server->Tables().Holding(1), 0);
  // The same write sent raw, which makes the forced code visible in the reply.
  const Bytes request = WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x05});
  const auto events = Run([&](Modbus& m) { return m.DirectSendData(Raw(request)); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].data, ElementsAreArray(Ints(ExceptionReply(0x01, 0x06, 0x04))));
}

TEST_F(SlaveOverPty, DropEveryOtherReply) {
  Start({.drop = 2}, 200);
  const auto read = [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 1); };
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    const auto events = Run(read);
    ASSERT_EQ(events.size(), 1u);
    statuses.push_back(events[0].commStatus);
  }
  // Replies to requests 2 and 4 are dropped, so those two queries end with the other status; the
  // queries in between are unaffected.
  EXPECT_THAT(statuses, ElementsAre(2000, 2010, 2000, 2010));
}

TEST_F(SlaveOverPty, CorruptedReplyIsResentThenSucceeds) {
  Start({.corrupt = 2});
  server->Tables().Holding(3, 42);
  const auto read = [](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 3, 1); };
  auto events = Run(read);
  ASSERT_EQ(events.size(), 1u);
  // Reply 1 is undamaged, so this query finished without a resend; the next one must show
  // kStatusResent instead.
  EXPECT_EQ(events[0].statusSeen, kStatusWaiting);

  events = Run(read);  // reply 2 damaged, the resend gets reply 3
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusGoodReply);
  EXPECT_EQ(events[0].statusSeen, kStatusResent);
  EXPECT_THAT(events[0].data, ElementsAre(42));
}

TEST_F(SlaveOverPty, EveryReplyCorruptedGivesUp) {
  // With 1, replies to resends are damaged too, so repeating the request cannot help and the
  // control stays in the gave-up status.
  Start({.corrupt = 1});
  const auto events = Run([](Modbus& m) { return m.FC06_PresetSingleRegister_4X(1, 3, 9); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusGaveUp);
  EXPECT_EQ(Control().CommStatus(), kStatusGaveUp);
}

// The simulator reads and writes through the same stream as the ports: what the seam injects
// into its calls costs neither a request nor a byte of a reply.
TEST_F(SlaveOverPty, InterruptedReadsAndShortOrBlockedWritesStillAnswerWhole) {
  using Call = testing::FaultySyscalls::Call;
  Start();
  server->Tables().Holding(1, 0x1234);
  // The failures are queued before the query: the first read is interrupted, the first write is
  // interrupted and the second would block. After that, a write takes at most two bytes.
  calls.FailNext(Call::Read, EINTR);
  calls.FailNext(Call::Write, EINTR);
  calls.FailNext(Call::Write, EAGAIN);
  calls.WriteLimit(2);
  const auto events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 3); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusGoodReply);
  EXPECT_THAT(events[0].data, ElementsAre(0, 0x1234, 0));
  // Three registers make a reply of 3 + 6 + 2 = 11 bytes. The integer division gives 5, so the
  // bound is 7, one below the 8 calls needed when the last byte goes alone.
  EXPECT_GE(calls.writes, 2 + 11 / 2);  // the two refused, then the reply two bytes at a time
}

TEST_F(SlaveOverPty, AWriteTheLineRefusesEndsTheLineOnceNamingWhy) {
  Start({}, 200);
  std::vector<std::string> gone;
  // Registered before the query, since the failing write happens while Run drives the loop.
  server->OnLineGone([&](const std::string& what) { gone.push_back(what); });
  // Unlike EINTR and EAGAIN above, EIO is not retried: the line ends, the control times out, and
  // the handler gets one message with the system's error text.
  calls.FailNext(testing::FaultySyscalls::Call::Write, EIO);
  const auto events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 1); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusTimedOut);
  EXPECT_THAT(gone, ElementsAre("writing the line: Input/output error"));
  EXPECT_TRUE(server->Idle());
}

TEST_F(SlaveOverPty, SplitRepliesArriveWhole) {
  Start({.split = 3});
  // Each register has its own value, so a lost or repeated piece would show at the far end:
  // register 124 must read 1124. The reply has 255 bytes, 85 pieces of three.
  for (int k = 0; k < 125; ++k) server->Tables().Holding(k, static_cast<std::uint16_t>(1000 + k));
  const auto events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 125); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusGoodReply);
  ASSERT_EQ(events[0].data.size(), 125u);
  EXPECT_EQ(events[0].data.front(), 1000);
  EXPECT_EQ(events[0].data.back(), 1124);
}

// A fault set against a reply timeout, with the status that must win and the shortest time the
// query can take.
struct HoldCase {
  const char* name;
  FaultOptions faults;
  std::int32_t replyTimeoutMs;
  std::int16_t status;
  std::chrono::milliseconds atLeast;  // the reply cannot come sooner
};

// The slave and the reply clock share one loop, so which comes first is decided by their due
// times, not by how fast the machine is.
TEST_F(SlaveOverPty, DelayAndPaceHoldRepliesBack) {
  using std::chrono::milliseconds;
  // 125 registers: 8 + 255 bytes at 9600 baud take 301 ms, plus the slave's 4 ms silence.
  const std::vector<HoldCase> cases = {
      {"delay within the timeout", {.delayMs = 300}, 1000, kStatusGoodReply, milliseconds(300)},
      {"delay beyond the timeout", {.delayMs = 300}, 100, kStatusTimedOut, milliseconds(100)},
      {"pace within the timeout", {.paceBaud = 9600}, 1000, kStatusGoodReply, milliseconds(305)},
      {"pace beyond the timeout", {.paceBaud = 9600}, 200, kStatusTimedOut, milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start builds the new server before the assignment releases the old one. Without these resets
    // two servers would share the terminal for a moment.
    rig.reset();
    server.reset();
    Start(c.faults, c.replyTimeoutMs);
    const auto started = Clock::now();
    const auto events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 125); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].commStatus, c.status);
    // Just a lower bound is checked, so a slow machine cannot make this fail.
    EXPECT_GE(Clock::now() - started, c.atLeast);
  }
}

TEST_F(SlaveOverPty, OtherAddressesAndBroadcasts) {
  // The slave answers to address 5, so the first read, to address 1, must time out.
  Start({}, 200, 5);
  auto events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(1, 0, 1); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusTimedOut);

  events = Run([](Modbus& m) { return m.FC06_PresetSingleRegister_4X(0, 9, 77); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].commStatus, kStatusTimedOut);  // a broadcast gets no reply...
  EXPECT_EQ(server->Tables().Holding(9), 77);        // ...but is carried out

  events = Run([](Modbus& m) { return m.FC03_ReadHoldingRegister_4X(5, 9, 1); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].data, ElementsAre(77));
}

// A serial device in place of the simulator's own pty: the device marks bad characters in-band,
// so a 0xFF data byte must come through unmarked.
TEST(SlaveOnDevice, ServesThroughASerialDevice) {
  testing::PtyRelay relay;
  posix::EpollLoop loop;
  // The device is declared before the server, which works on its descriptor, and so outlives it.
  SerialDevice device(relay.PeerPath(), "9600,N,8,1");
  SlaveServer server(loop, {device.Fd(), DeviceSilence(device.Settings()), true}, 1, {});
  LineRig rig(loop, relay.ControlPath());
  rig.Open();
  // Address and value are both -1, which puts four 0xFF bytes in a row into the request and its
  // echo.
  ASSERT_NE(rig.control->FC06_PresetSingleRegister_4X(1, -1, -1), 0);
  ASSERT_TRUE(rig.WaitIdle(loop));
  ASSERT_NE(rig.control->FC03_ReadHoldingRegister_4X(1, -1, 1), 0);
  ASSERT_TRUE(rig.WaitIdle(loop));
  // Nothing clears the events here, so both queries are in the list in order. The transcript is
  // added to failures to show what crossed the line.
  ASSERT_EQ(rig.events.events.size(), 2u) << relay.Transcript();
  EXPECT_EQ(rig.events.events[0].commStatus, kStatusGoodReply) << relay.Transcript();
  EXPECT_THAT(rig.events.events[1].data, ElementsAre(-1)) << relay.Transcript();
  EXPECT_EQ(server.Tables().Holding(0xFFFF), 0xFFFF);
}

TEST(SlaveOnDevice, BadDeviceOrSettingsAreNamed) {
  try {
    SerialDevice device("/nonexistent/ttyX", "9600,E,8,1");
    // FAIL returns from the test rather than throwing, so an unexpected success is not caught
    // below.
    FAIL() << "opened";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), 8010);
    EXPECT_THAT(failure.Description(), ::testing::HasSubstr("/nonexistent/ttyX"));
  }
  try {
    SerialDevice device("/dev/null", "9600,X,8,1");
    FAIL() << "opened";
  } catch (const RuntimeFailure& failure) {
    // Bad settings get their own number, also on a path that is no serial line: with valid
    // settings the same path gives 8010 below.
    EXPECT_EQ(failure.Number(), 380);
  }
  try {
    SerialDevice device("/dev/null", "9600,E,8,1");
    FAIL() << "opened";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), 8010);  // not a serial line
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::slave
