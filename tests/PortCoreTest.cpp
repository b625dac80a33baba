// The serial component's contract as the port core keeps it, for every byte source: the receive
// threshold and its notices, the buffer's cap, the source going away, the output queue and gap,
// settings and openings the source refuses, and the trace. On the scripted line and the manual
// clock, so each case is exact; what only a tty shows is in SerialPortTest and DeviceSourceTest.
#include "tolvane/platform/port/SerialPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "platform/fake/ScriptedLine.h"
#include "platform/port/FrameGathering.h"
#include "support/Failure.h"
#include "support/Hex.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::port {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tolvane::testing::FailureFrom;
using tolvane::testing::FailureOf;
using tolvane::testing::Hex;

ByteBuffer Counting(std::size_t size) {
  ByteBuffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

struct PortCoreTest : ::testing::Test {
  fake::FakeLoop loop;
  fake::ScriptedLine line{loop};
  std::vector<std::int16_t> events;
  std::vector<std::size_t> waitingAtEvent;
  std::unique_ptr<SerialPort> port = MakePort();

  std::unique_ptr<SerialPort> MakePort() {
    auto made = std::make_unique<SerialPort>(loop, line.Sources());
    made->Settings("19200,E,8,1");
    SerialPort* raw = made.get();
    made->OnComm([this, raw] {
      events.push_back(raw->CommEvent());
      waitingAtEvent.push_back(raw->InBufferCount());
    });
    return made;
  }
};

TEST_F(PortCoreTest, ReplyInPiecesRaisesOneEventOnceThresholdIsReached) {
  port->PortOpen(true);
  port->RThreshold(5);
  for (const ByteBuffer& piece : {ByteBuffer{1, 2}, ByteBuffer{3, 4}}) {
    line.Deliver(piece);
    loop.RunPending();
  }
  EXPECT_EQ(port->InBufferCount(), 4u);
  EXPECT_TRUE(events.empty());
  line.Deliver({5, 6});  // crosses the threshold
  loop.RunPending();
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommEventReceive}));
  EXPECT_EQ(waitingAtEvent[0], 6u);
  EXPECT_EQ(port->Input(), (ByteBuffer{1, 2, 3, 4, 5, 6}));

  // After the buffer was taken, the next arrivals must reach the threshold again.
  port->RThreshold(1);
  line.Deliver({7});
  loop.RunPending();
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(port->Input(), ByteBuffer{7});
}

TEST_F(PortCoreTest, ReceiveEventIsDroppedWhenItsBytesWereTakenFirst) {
  port->PortOpen(true);
  port->RThreshold(1);
  line.Deliver({0x11});
  loop.RunRound();  // read; its notice is posted, not run
  ASSERT_EQ(port->InBufferCount(), 1u);
  port->Input();
  loop.RunPending();
  EXPECT_TRUE(events.empty());  // a receive event always finds its bytes
}

TEST_F(PortCoreTest, EventsOfAClosedOpeningOrADestroyedPortAreDropped) {
  port->PortOpen(true);
  port->RThreshold(1);
  line.Deliver({0x22});
  loop.RunRound();
  ASSERT_EQ(port->InBufferCount(), 1u);
  port->PortOpen(false);
  port->PortOpen(true);
  EXPECT_EQ(port->InBufferCount(), 0u);
  line.RaiseEvent(kCommErrorFrame);
  line.Deliver({0x33});
  loop.RunRound();  // one read: a notice each posted, none run
  ASSERT_EQ(port->InBufferCount(), 1u);
  port.reset();  // its posted events must not run on freed memory
  loop.RunPending();
  EXPECT_TRUE(events.empty());
}

TEST_F(PortCoreTest, OverflowKeepsTheFirstBytesAndIsReportedOnce) {
  port->PortOpen(true);
  const ByteBuffer sent = Counting(kReceiveBufferSize + 5000);
  for (std::size_t at = 0; at < sent.size(); at += 4000) {
    const std::size_t end = std::min(sent.size(), at + 4000);
    line.Deliver(ByteBuffer(sent.begin() + at, sent.begin() + end));
    loop.RunPending();
  }
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommErrorRxOver}));
  EXPECT_EQ(port->Input(), ByteBuffer(sent.begin(), sent.begin() + kReceiveBufferSize));

  // Once read out, a new overflow is reported again.
  line.Deliver(ByteBuffer(kReceiveBufferSize + 1, 0x5A));
  loop.RunPending();
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommErrorRxOver, kCommErrorRxOver}));
  EXPECT_EQ(port->InBufferCount(), kReceiveBufferSize);
}

TEST_F(PortCoreTest, AGoneSourceIsReportedOnceUnwatchedAndRefusesOutput) {
  port->PortOpen(true);
  port->RThreshold(1);
  line.Deliver({0x01, 0x03});
  line.HangUp();
  loop.RunPending();
  // What came before the hang-up is still delivered, then the source is gone, once.
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommEventReceive, kCommErrorDeviceGone}));
  EXPECT_EQ(port->Input(), (ByteBuffer{0x01, 0x03}));
  EXPECT_FALSE(loop.RunPending());  // nothing watches the hung-up descriptor
  EXPECT_EQ(FailureOf([&] { port->Output({0x01}); }), kDeviceNotAvailable);
  EXPECT_TRUE(port->PortOpen());  // the host still closes it

  port->PortOpen(false);
  port->PortOpen(true);
  port->Output({0x02});
  EXPECT_EQ(line.Sent(), ByteBuffer{0x02});
}

TEST_F(PortCoreTest, AWriteThatFindsTheSourceGoneReportsItOnce) {
  port->PortOpen(true);
  line.HangUp();
  port->Output({0x01});  // the hang-up is not yet read: the write finds it
  loop.RunPending();
  EXPECT_EQ(events, (std::vector<std::int16_t>{kCommErrorDeviceGone}));
  EXPECT_THAT(line.writes, IsEmpty());
}

// A line that comes up in the background (a connection): the port is open at once, output waits
// in the queue, and a line that cannot be had is the line gone, once, with its reason.
TEST_F(PortCoreTest, ALineComingUpTakesOutputOnceItIsUp) {
  int up = 0;
  port->OnLineUp([&] { ++up; });
  line.ComesUpLater(true);
  port->RThreshold(1);
  port->PortOpen(true);
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(port->CommID(), -1);
  port->Output(Hex("01 03"));
  port->Output(Hex("00 0A"));
  port->Settings("9600,N,8,1");  // checked and kept as on any open line
  loop.RunPending();
  EXPECT_THAT(line.writes, IsEmpty());

  line.ComeUp();
  EXPECT_EQ(port->CommID(), line.Descriptor());
  EXPECT_EQ(line.Sent(), Hex("01 03 00 0A"));
  EXPECT_EQ(up, 0);  // from a handler of its own
  line.Deliver(Hex("01"));
  loop.RunPending();
  EXPECT_EQ(up, 1);
  EXPECT_THAT(events, ElementsAre(kCommEventReceive));
  EXPECT_EQ(port->ConnectError(), "");

  // Neither a line that opens at once nor one that never comes up is told.
  line.ComesUpLater(false);
  port->PortOpen(false);
  port->PortOpen(true);
  line.ComesUpLater(true);
  port->PortOpen(false);
  port->PortOpen(true);
  line.FailToComeUp("Connection refused");
  loop.RunPending();
  EXPECT_EQ(up, 1);
}

TEST_F(PortCoreTest, ALineThatCannotBeHadIsTheLineGoneOnceWithItsReason) {
  std::vector<std::string> told;
  std::size_t eventsBeforeTold = 0;
  port->OnConnectError([&](const std::string& reason) {
    told.push_back(reason);
    eventsBeforeTold = events.size();
  });
  line.ComesUpLater(true);
  port->PortOpen(true);
  port->Output(Hex("01 03"));
  line.FailToComeUp("no connection within 3000 ms");
  EXPECT_THAT(told, IsEmpty());  // from a handler of its own
  loop.RunPending();
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  EXPECT_THAT(told, ElementsAre("no connection within 3000 ms"));
  EXPECT_EQ(eventsBeforeTold, 0u);
  EXPECT_FALSE(loop.RunPending());
  EXPECT_EQ(port->ConnectError(), "no connection within 3000 ms");
  EXPECT_TRUE(port->PortOpen());
  const auto refused = FailureFrom([&] { port->Output(Hex("01")); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Number(), kDeviceNotAvailable);
  EXPECT_EQ(refused->Description(), "Device not available: COM1: no connection within 3000 ms");
  EXPECT_THAT(line.writes, IsEmpty());

  // The reason stays until the next opening, which comes up.
  port->PortOpen(false);
  EXPECT_EQ(port->ConnectError(), "no connection within 3000 ms");
  port->PortOpen(true);
  EXPECT_EQ(port->ConnectError(), "");
  line.ComeUp();
  port->Output(Hex("02"));
  EXPECT_EQ(line.Sent(), Hex("02"));
}

// A source that knows why its line went (a server that refused the settings written while open)
// tells it as a line that could not be had does.
TEST_F(PortCoreTest, ALineThatGoesForAReasonItsSourceKnowsTellsIt) {
  std::vector<std::string> told;
  port->OnConnectError([&](const std::string& reason) { told.push_back(reason); });
  port->PortOpen(true);
  line.HangUp("the server cannot take 19200 baud: it answered 9600 baud");
  loop.RunPending();
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  EXPECT_THAT(told, ElementsAre("the server cannot take 19200 baud: it answered 9600 baud"));
  EXPECT_EQ(port->ConnectError(), told.front());
  // A line that merely ends tells nothing.
  port->PortOpen(false);
  port->PortOpen(true);
  EXPECT_EQ(port->ConnectError(), "");
  line.HangUp();
  loop.RunPending();
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(port->ConnectError(), "");
}

// The far end is asked to drop what its line still holds only where the control found stale
// bytes: output that follows at once on Input taking some.
TEST_F(PortCoreTest, APurgeComesAheadOfOutputThatFollowsOnStaleBytesTaken) {
  port->OutputGap(0us);
  port->PortOpen(true);
  port->Input();  // a clean line
  port->Output(Hex("01"));
  line.Deliver(Hex("AA"));
  loop.RunPending();
  port->Input();  // stale bytes taken
  port->Output(Hex("02"));
  port->Output(Hex("03"));
  line.Deliver(Hex("BB"));
  loop.RunPending();
  port->Input();
  line.Deliver(Hex("CC"));  // arrived after the emptying
  loop.RunPending();
  port->Output(Hex("04"));
  EXPECT_EQ(line.Sent(), Hex("01 02 03 04"));
  EXPECT_THAT(line.purges, ElementsAre(1u));  // before 02 only
}

TEST_F(PortCoreTest, ClosingALineComingUpAbandonsItWithoutAnEvent) {
  line.ComesUpLater(true);
  port->PortOpen(true);
  port->Output(Hex("01"));
  port->PortOpen(false);
  EXPECT_FALSE(line.ComingUp());
  loop.RunPending();
  EXPECT_THAT(events, IsEmpty());

  port->PortOpen(true);
  line.ComeUp();
  port->Output(Hex("02"));
  EXPECT_EQ(line.Sent(), Hex("02"));  // what the abandoned opening queued went with it
  port->PortOpen(false);
  port->PortOpen(true);
  EXPECT_TRUE(line.ComingUp());
  port.reset();  // a port destroyed while its line comes up abandons it too
  EXPECT_FALSE(line.ComingUp());
  EXPECT_FALSE(loop.RunPending());
}

TEST_F(PortCoreTest, OutputIsQueuedInOrderAndWrittenAsTheLineTakesIt) {
  port->PortOpen(true);
  line.Block(true);
  port->Output(Hex("01 02 03"));
  port->Output(Hex("04 05"));
  loop.RunPending();
  EXPECT_THAT(line.writes, IsEmpty());  // the calls returned; nothing was taken

  line.WriteLimit(2);
  line.Block(false);
  loop.RunPending();
  EXPECT_THAT(line.writes, ElementsAre(Hex("01 02"), Hex("03 04"), Hex("05")));
  // Writability is watched only while output waits: an idle port's loop has nothing to run.
  EXPECT_FALSE(loop.RunPending());

  port->Output(Hex("06"));  // an idle line is written inside the call
  EXPECT_EQ(line.Sent(), Hex("01 02 03 04 05 06"));
}

TEST_F(PortCoreTest, OutputWaitsForTheGapAfterReceivingWithoutBlockingTheLoop) {
  port->Settings("110,N,8,1");  // a gap of 350 ms
  EXPECT_EQ(FailureOf([&] { port->Output({0x01}); }), kPortNotOpen);
  port->PortOpen(true);
  port->Output({0x0F});  // nothing received yet: no gap to keep
  EXPECT_EQ(line.Sent(), ByteBuffer{0x0F});

  line.Deliver({0x01});
  loop.RunPending();
  port->Output({0xAB});
  bool otherWorkRan = false;
  loop.Post([&] { otherWorkRan = true; });
  loop.RunPending();
  EXPECT_TRUE(otherWorkRan);
  loop.Advance(FrameGap(110) - 1us);
  EXPECT_EQ(line.Sent(), ByteBuffer{0x0F});
  loop.Advance(1us);
  EXPECT_EQ(line.Sent(), (ByteBuffer{0x0F, 0xAB}));
}

TEST_F(PortCoreTest, OutputGapSetsTheSilenceKeptAfterReceiving) {
  struct Case {
    const char* what;
    std::optional<std::chrono::microseconds> portGap;  // OutputGap set on the port
    std::optional<std::chrono::microseconds> lineGap;  // the source's own policy
    std::chrono::microseconds kept;
  };
  const Case cases[] = {
      {"the frame gap of the rate", std::nullopt, std::nullopt, FrameGap(110)},
      {"the source's own gap", std::nullopt, 120ms, 120ms},
      {"a gapless source", std::nullopt, 0us, 0us},
      {"set on the port", 120ms, std::nullopt, 120ms},
      {"set on the port over the source's", 0us, 5ms, 0us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line.OutputGap(c.lineGap);
    port = MakePort();
    port->Settings("110,N,8,1");
    if (c.portGap) port->OutputGap(*c.portGap);
    EXPECT_EQ(port->OutputGap(), c.kept);
    port->PortOpen(true);
    line.writes.clear();
    line.Deliver({0x01});
    loop.RunPending();
    port->Output({0xAB});
    if (c.kept > 0us) {
      EXPECT_THAT(line.writes, IsEmpty());
      loop.Advance(c.kept - 1us);
      EXPECT_THAT(line.writes, IsEmpty());
      loop.Advance(1us);
    }
    EXPECT_THAT(line.writes, ElementsAre(ByteBuffer{0xAB}));  // zero: inside the call
    port->PortOpen(false);
  }
}

TEST_F(PortCoreTest, SettingsReachAnOpenLineAtOnceAndARefusalChangesNothing) {
  port->PortOpen(true);
  EXPECT_EQ(line.SettingsText(), "19200,E,8,1");
  port->Settings("9600,N,8,2");
  EXPECT_EQ(line.SettingsText(), "9600,N,8,2");

  line.FailNextApply(RuntimeFailure(kInvalidPropertyValue, "refused by the line"));
  EXPECT_EQ(FailureOf([&] { port->Settings("110,N,8,1"); }), kInvalidPropertyValue);
  EXPECT_EQ(FailureOf([&] { port->Settings("9600,X,8,1"); }), kInvalidPropertyValue);
  EXPECT_EQ(port->Settings(), "9600,N,8,2");
  EXPECT_EQ(port->OutputGap(), FrameGap(9600));
  EXPECT_EQ(line.SettingsText(), "9600,N,8,2");
}

TEST_F(PortCoreTest, AnOpeningTheSourceRefusesLeavesThePortClosed) {
  line.FailNextOpen(RuntimeFailure(kDeviceNotAvailable, "Device not available: COM1 is away"));
  try {
    port->PortOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const RuntimeFailure& failure) {
    EXPECT_EQ(failure.Number(), kDeviceNotAvailable);
    EXPECT_THAT(failure.Description(), HasSubstr("COM1 is away"));
  }
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(port->CommID(), -1);
  EXPECT_FALSE(line.IsOpen());

  port->PortOpen(true);
  EXPECT_EQ(port->CommID(), line.Descriptor());
  // A second component on the same line is refused while the first holds it.
  auto second = MakePort();
  EXPECT_EQ(FailureOf([&] { second->PortOpen(true); }), kDeviceNotAvailable);
  EXPECT_EQ(FailureOf([&] { port->PortOpen(true); }), kPortAlreadyOpen);
  EXPECT_EQ(FailureOf([&] { port->CommPort(2); }), kPortAlreadyOpen);
  EXPECT_EQ(port->SourceName(), "COM1");
  port->PortOpen(false);
  port->CommPort(2);
  EXPECT_EQ(port->SourceName(), "COM2");
}

TEST_F(PortCoreTest, TraceSeesBothDirections) {
  std::vector<std::pair<bool, ByteBuffer>> traced;
  port->Trace([&](bool tx, const ByteBuffer& bytes) { traced.emplace_back(tx, bytes); });
  port->PortOpen(true);
  port->Output({0x01, 0x02});
  line.Deliver({0x03, 0xFF});
  loop.RunPending();
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0], std::make_pair(true, ByteBuffer{0x01, 0x02}));
  EXPECT_EQ(traced[1], std::make_pair(false, ByteBuffer{0x03, 0xFF}));
}

// Frames as the port saw them, each with the time of its first byte: what one Output wrote,
// taken when the line took its first byte, and what arrived between silences of the rate's
// frame gap or until the port wrote.
struct PortFramesTest : PortCoreTest {
  struct Seen {
    bool transmitted;
    EventLoop::Clock::duration at;  // since the test began
    ByteBuffer bytes;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> frames;
  const EventLoop::TimePoint start = loop.Now();

  void SetUp() override {
    port->Settings("9600,N,8,1");  // a frame gap of 4010 us
    port->Frames([this](const Frame& frame) {
      frames.push_back({frame.transmitted, frame.first - start,
                        ByteBuffer(frame.bytes.begin(), frame.bytes.end())});
    });
    port->PortOpen(true);
  }
  void Receive(const ByteBuffer& bytes) {
    line.Deliver(bytes);
    loop.RunPending();
  }
};

TEST_F(PortFramesTest, PiecesWithinTheGapAreOneFrameThatTheNextQueryEnds) {
  port->Output(Hex("01 03 00 00 00 01 84 0A"));
  loop.RunPending();
  loop.Advance(10ms);
  Receive(Hex("01 03 02"));
  loop.Advance(2ms);  // a USB adapter's pause inside a reply
  Receive(Hex("00 2A 39 9B"));
  EXPECT_EQ(frames.size(), 1u) << "the reply has not ended yet";
  loop.Advance(5ms);  // past the gap the port keeps before writing
  port->Output(Hex("01 06 00 01 00 03 98 0B"));
  loop.RunPending();
  EXPECT_THAT(frames, ElementsAre(Seen{true, 0ms, Hex("01 03 00 00 00 01 84 0A")},
                                  Seen{false, 10ms, Hex("01 03 02 00 2A 39 9B")},
                                  Seen{true, 17ms, Hex("01 06 00 01 00 03 98 0B")}));
}

TEST_F(PortFramesTest, ASilenceEndsAFrameAndTheTimerReportsTheLastOne) {
  Receive(Hex("11 22"));
  loop.Advance(FrameGap(9600));
  Receive(Hex("33"));  // after a whole gap: a frame of its own
  EXPECT_THAT(frames, ElementsAre(Seen{false, 0ms, Hex("11 22")}));
  // Nothing follows: the frame is reported once its silence has passed, within the report delay.
  loop.Advance(FrameGap(9600) + kFrameReportDelay);
  EXPECT_THAT(frames,
              ElementsAre(Seen{false, 0ms, Hex("11 22")}, Seen{false, FrameGap(9600), Hex("33")}));
  Receive(Hex("44"));
  port->PortOpen(false);  // closing reports what was being received
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].bytes, Hex("44"));
}

TEST_F(PortFramesTest, AQueryHeldBackForTheGapIsTimedWhenItIsWritten) {
  Receive(Hex("AA"));
  port->Output(Hex("01 02"));  // within the gap after a byte received: held back
  port->Output(Hex("03"));
  loop.RunPending();
  EXPECT_THAT(frames, IsEmpty());
  line.WriteLimit(1);  // and then the line takes one byte at a time
  loop.Advance(FrameGap(9600));
  while (loop.RunPending()) {
  }
  EXPECT_THAT(frames,
              ElementsAre(Seen{false, 0ms, Hex("AA")}, Seen{true, FrameGap(9600), Hex("01 02")},
                          Seen{true, FrameGap(9600), Hex("03")}));
  EXPECT_EQ(line.Sent(), Hex("01 02 03"));
}

TEST_F(PortFramesTest, BytesThatNeverFallSilentAreCutAtTheLongestFrame) {
  Receive(Counting(kLongestFrame + 10));
  port->PortOpen(false);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes.size(), kLongestFrame);
  EXPECT_EQ(frames[1].bytes.size(), 10u);
  EXPECT_EQ(frames[0].bytes.back(), Counting(kLongestFrame).back());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::port
