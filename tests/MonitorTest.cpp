// The listener's pairing of frames into exchanges, on the fake loop's clock: each case a recorded
// stretch of line (when each frame was seen, and its bytes) and the lines the monitor prints for
// it, in the stable format of capture/ExchangeLine.h, times in milliseconds from the start.
#include "capture/Monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/ExchangeLine.h"
#include "platform/fake/FakeLoop.h"
#include "slave/Slave.h"
#include "support/Hex.h"

namespace tolvane::capture {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tolvane::testing::Hex;

// Longer than the delays of the answered cases, the longest being 30 ms, and shorter than the 120
// ms of the late reply.
constexpr auto kTimeout = 100ms;
// Each byte of a burst is taken to have followed the one before by this much.
constexpr auto kCharacter = 1ms;

// The hex text leaves out the CRC, which is appended here, so a six-byte request becomes a frame
// of eight bytes.
ByteBuffer Framed(const std::string& hex) {
  ByteBuffer frame = Hex(hex);
  slave::AppendCrc(frame);
  return frame;
}

ByteBuffer Joined(const ByteBuffer& a, const ByteBuffer& b) {
  ByteBuffer all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Only the last byte, part of the CRC, is changed. Slave and function stay readable, which is why
// a damaged frame can still be printed with both. The argument is a copy, so the shared constants
// stay intact.
ByteBuffer Damaged(ByteBuffer frame) {
  frame.back() ^= 0x01;
  return frame;
}

// As the monitor prints a frame: hexadecimal digits without spaces.
std::string HexText(const ByteBuffer& bytes) {
  std::string text = tolvane::testing::HexOf(bytes);
  std::erase(text, ' ');
  return text;
}

const ByteBuffer kRead = Framed("11 03 00 6B 00 03");  // slave 17: holding registers 107..109
// Three registers take 6 data bytes. With slave, function, byte count and CRC the frame has 11
// bytes, the length behind the times in the burst cases.
const ByteBuffer kReadReply = Framed("11 03 06 02 2B 00 00 00 64");
const ByteBuffer kOther = Framed("12 04 00 00 00 01");  // slave 18: an input register
const ByteBuffer kOtherReply = Framed("12 04 02 00 07");
// The reply to this write is the same bytes again, so only the order of the two frames tells
// request from reply. The mask write below works the same way.
const ByteBuffer kWrite = Framed("11 06 00 01 01 2C");  // register 1 = 300, echoed
const ByteBuffer kException = Framed("11 83 02");
const ByteBuffer kBroadcast = Framed("00 05 00 03 FF 00");
const ByteBuffer kMask = Framed("11 16 00 04 00 F2 00 25");
// Unlike a single write, a block write is not echoed whole: the reply repeats address and count
// without the data.
const ByteBuffer kBlock = Framed("11 10 00 01 00 02 04 00 0A 01 02");
const ByteBuffer kBlockReply = Framed("11 10 00 01 00 02");

// Address 107 is the 0x6B in kRead.
const std::string kReadLine = "slave=17 fc=3 read-holding-registers addr=107 count=3";

// The time counts from the start of the case and belongs to the first byte of a burst. The bytes
// may hold more than one frame.
struct Seen {
  int ms;
  ByteBuffer bytes;
};

struct Case {
  const char* name;
  std::vector<Seen> line;
  std::vector<std::string> printed;
};

// The monitor's two callbacks fill printed and passed, which the tests then compare. The callbacks
// hold a pointer to the fixture, so a monitor must not outlive it.
struct MonitorTest : ::testing::Test {
  fake::FakeLoop loop;
  // Moved forward by each Play, because the cases share one loop whose clock is never set back.
  EventLoop::TimePoint start = loop.Now();  // of the case being played
  std::vector<std::string> printed;
  std::vector<std::pair<ByteBuffer, Direction>> passed;

  std::string Ms(EventLoop::TimePoint time) const {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(time - start).count());
  }
  Monitor MakeMonitor() {
    return Monitor(
        loop, kTimeout, kCharacter,
        [this](const Exchange& exchange) {
          // The line is labelled with the time of the exchange, which is when its request was seen
          // and not when it was decided. A frame without a request carries its own time.
          printed.push_back(FormatExchange(exchange, Ms(exchange.time)));
        },
        [this](const port::Frame& frame, Direction direction) {
          // The bytes are copied, so the record does not depend on the frame after the callback
          // returns.
          passed.emplace_back(ByteBuffer(frame.bytes.begin(), frame.bytes.end()), direction);
        });
  }
  // Plays the frames at their times, then lets every timeout pass.
  void Play(Monitor& monitor, const std::vector<Seen>& line) {
    start = loop.Now();
    for (const Seen& seen : line) {
      // Advance takes a duration, so the time already passed is subtracted. The entries of a case
      // must therefore be in order of time.
      loop.Advance(start + std::chrono::milliseconds(seen.ms) - loop.Now());
      monitor.Received(port::Frame{false, loop.Now(), seen.bytes});
    }
    // One second is well beyond the 100 ms timeout, so a request still waiting is reported as
    // no-reply before the lines are compared.
    loop.Advance(1s);
  }
};

// Lines are expected in the order in which exchanges are decided, not begun: when slave 18 answers
// at 5 while slave 17's request from 0 still waits, the line for 5 comes first. A new request
// settles the one waiting as no-reply at once, even if it is the same request. In a burst, times
// are worked out from the bytes: a reply right behind an 8-byte request has a round trip of 8 ms.
TEST_F(MonitorTest, EachExchangeIsPairedAndSaysWhatWentWrong) {
  const Case cases[] = {
      {"a request and its reply",
       {{0, kRead}, {20, kReadReply}},
       {"0 " + kReadLine + " rtt=20.0ms ok"}},
      {"an exception",
       {{0, kRead}, {8, kException}},
       {"0 " + kReadLine + " rtt=8.0ms exception=2 illegal-data-address"}},
      {"a damaged reply",
       {{0, kRead}, {20, Damaged(kReadReply)}},
       {"0 " + kReadLine + " rtt=20.0ms bad-crc"}},
      {"a reply that never comes", {{0, kRead}}, {"0 " + kReadLine + " no-reply"}},
      {"the master moves on before a reply",
       {{0, kRead}, {50, kOther}, {60, kOtherReply}},
       {"0 " + kReadLine + " no-reply",
        "50 slave=18 fc=4 read-input-registers addr=0 count=1 rtt=10.0ms ok"}},
      {"the same request again",
       {{0, kRead}, {50, kRead}, {62, kReadReply}},
       {"0 " + kReadLine + " no-reply", "50 " + kReadLine + " rtt=12.0ms ok"}},
      {"a reply after the timeout",
       {{0, kRead}, {120, kReadReply}},
       {"0 " + kReadLine + " no-reply",
        "120 slave=17 fc=3 read-holding-registers reply-to-nobody frame=" + HexText(kReadReply)}},
      {"a reply nobody asked for",
       {{5, kOtherReply}},
       {"5 slave=18 fc=4 read-input-registers reply-to-nobody frame=" + HexText(kOtherReply)}},
      {"another slave's reply while one waits",
       {{0, kRead}, {5, kOtherReply}, {10, kReadReply}},
       {"5 slave=18 fc=4 read-input-registers reply-to-nobody frame=" + HexText(kOtherReply),
        "0 " + kReadLine + " rtt=10.0ms ok"}},
      {"a reply and the next request in one burst",
       {{0, kRead}, {20, Joined(kReadReply, kOther)}, {40, kOtherReply}},
       {"0 " + kReadLine + " rtt=20.0ms ok",
        // The request began 11 characters into the burst.
        "31 slave=18 fc=4 read-input-registers addr=0 count=1 rtt=9.0ms ok"}},
      {"a request and its reply in one burst",
       {{0, Joined(kRead, kReadReply)}},
       {"0 " + kReadLine + " rtt=8.0ms ok"}},
      {"a damaged reply and the next request in one burst",
       {{0, kRead}, {20, Joined(Damaged(kReadReply), kOther)}, {40, kOtherReply}},
       {"0 " + kReadLine + " rtt=20.0ms bad-crc",
        "31 slave=18 fc=4 read-input-registers addr=0 count=1 rtt=9.0ms ok"}},
      {"a written register echoed",
       {{0, kWrite}, {15, kWrite}},
       {"0 slave=17 fc=6 write-single-register addr=1 value=300 rtt=15.0ms ok"}},
      {"a block write",
       {{0, kBlock}, {30, kBlockReply}},
       {"0 slave=17 fc=16 write-multiple-registers addr=1 count=2 rtt=30.0ms ok"}},
      {"a mask write",
       {{0, kMask}, {25, kMask}},
       {"0 slave=17 fc=22 mask-write-register addr=4 and=0x00F2 or=0x0025 rtt=25.0ms ok"}},
      {"a broadcast, which nobody answers",
       {{0, kBroadcast}, {30, kRead}, {50, kReadReply}},
       {"0 slave=0 fc=5 write-single-coil addr=3 value=on broadcast",
        "30 " + kReadLine + " rtt=20.0ms ok"}},
      {"a damaged frame with nothing waiting",
       {{3, Damaged(kRead)}},
       {"3 slave=17 fc=3 read-holding-registers bad-crc frame=" + HexText(Damaged(kRead))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printed.clear();
    // A new monitor for each case keeps a waiting request from being carried into the next one.
    Monitor monitor = MakeMonitor();
    Play(monitor, c.line);
    EXPECT_THAT(printed, ElementsAreArray(c.printed));
  }
}

// In a capture the monitor's frames carry the master's view: requests outbound, replies inbound,
// what is neither without a direction.
TEST_F(MonitorTest, FramesArePassedOnSplitAndWithTheMastersDirection) {
  Monitor monitor = MakeMonitor();
  // The burst at 20 must come out as two frames with opposite directions. The damaged frame at 60
  // arrives when nothing is waiting, so it can't be placed as request or reply.
  Play(monitor,
       {{0, kRead}, {20, Joined(kReadReply, kOther)}, {40, kOtherReply}, {60, Damaged(kRead)}});
  EXPECT_THAT(passed, ElementsAre(std::pair{kRead, Direction::kOutbound},
                                  std::pair{kReadReply, Direction::kInbound},
                                  std::pair{kOther, Direction::kOutbound},
                                  std::pair{kOtherReply, Direction::kInbound},
                                  std::pair{Damaged(kRead), Direction::kUnknown}));
}

// After End the request is neither answered nor reported as no-reply, although the clock then runs
// past its timeout.
TEST_F(MonitorTest, EndingLeavesAWaitingRequestUndecided) {
  {
    Monitor monitor = MakeMonitor();
    monitor.Received(port::Frame{false, loop.Now(), kRead});
    monitor.End();
    loop.Advance(1s);
  }
  // Checked after the block, so a line printed by the monitor's destructor would be caught too.
  EXPECT_THAT(printed, ::testing::IsEmpty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::capture
