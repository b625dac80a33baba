// The control on the real platform: SerialPort and LoopTimer on one poll loop, a pty for the
// line and a small slave on its far end, watched by the same loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/fake/RecordingDesktop.h"
#include "support/Pty.h"
#include "support/RecordingEvents.h"
#include "tolvane/codec/modModbus.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::RecordedEvent;

ByteBuffer WithCrc(ByteBuffer body) {
  const auto n = static_cast<std::int16_t>(body.size());
  body.resize(body.size() + 2);
  AppendCRC16(body, n);
  return body;
}

struct ControlOverPtyTest : ::testing::Test {
  posix::EpollLoop loop;
  tolvane::testing::Pty line;
  fake::RecordingDesktop desktop;
  testing::RecordingEvents events;
  std::unique_ptr<host::LineSite> site;
  Modbus* control = nullptr;
  ByteBuffer requests;  // everything the slave has read
  // What the slave does with the bytes read so far; it may write its reply in pieces.
  std::function<void(const ByteBuffer&)> slave;
  EventLoop::Id slaveWatch = 0;

  void SetUp() override {
    posix::PortMap map;
    map.Map(5, line.SlavePath());
    site = std::make_unique<host::LineSite>(loop, std::move(map), desktop, &events);
    control = &site->Control();
    events.Watch(control);
    control->CommPort(COM(5));
    control->BaudRate(EnumBaudRate::BPS__19200);
    control->RespondTimeOut(200);
    slaveWatch = loop.Watch(line.MasterFd(), EventLoop::kReadable, [this](unsigned) {
      const ByteBuffer got = line.Read(4096, 0ms);
      requests.insert(requests.end(), got.begin(), got.end());
      if (slave) slave(requests);
    });
  }
  void TearDown() override { loop.Unwatch(slaveWatch); }

  bool RunUntilEvents(std::size_t count) {
    return loop.RunUntil([&] { return events.events.size() >= count; }, loop.Now() + 5s);
  }
  // A slave that answers one request of `size` bytes with `reply`, cut into pieces at `cuts`,
  // a few milliseconds apart.
  void AnswerWith(std::size_t size, ByteBuffer reply, std::vector<std::size_t> cuts = {}) {
    cuts.push_back(reply.size());
    slave = [this, size, reply, cuts](const ByteBuffer& got) {
      if (got.size() != size) return;
      std::size_t from = 0;
      auto delay = 0ms;
      for (const auto to : cuts) {
        ByteBuffer piece(reply.begin() + from, reply.begin() + to);
        loop.After(delay, [this, piece] { line.Write(piece); });
        delay += 5ms;
        from = to;
      }
      slave = nullptr;
    };
  }
};

TEST_F(ControlOverPtyTest, ReadHoldingRegistersGivesTheRegisters) {
  control->OpenPort();
  ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxes[0].title << ": " << desktop.boxes[0].text;
  const ByteBuffer request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
  AnswerWith(request.size(), WithCrc({0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}), {3, 6});
  const auto id = control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_EQ(requests, request);
  const RecordedEvent& event = events.events[0];
  EXPECT_EQ(event.id, 3);
  EXPECT_EQ(event.transactionID, id);
  EXPECT_EQ(event.commStatus, kStatusGoodReply);
  EXPECT_EQ(event.commError, 0);
  EXPECT_EQ(event.data, (std::vector<int>{10, 258}));
  EXPECT_EQ(event.count, 2);
  EXPECT_EQ(control->CommStatus(), kStatusReady);
}

TEST_F(ControlOverPtyTest, SilentSlaveEndsInTheTimeoutEvent) {
  control->OpenPort();
  const auto sent = loop.Now();
  const auto id = control->FC03_ReadHoldingRegister_4X(7, 100, 1);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_GE(loop.Now() - sent, 200ms);
  const RecordedEvent& event = events.events[0];
  EXPECT_EQ(event.id, 3);
  EXPECT_EQ(event.transactionID, id);
  EXPECT_EQ(event.commStatus, kStatusTimedOut);
  EXPECT_TRUE(event.data.empty());
  EXPECT_EQ(control->CommStatus(), kStatusTimedOut);
  EXPECT_EQ(requests.size(), 8u);  // sent once; a timeout does not resend
}

// A host that never writes RespondTimeOut still gets its timeout: the reply clock starts with the
// control's creation value instead of an interval that never fires.
TEST_F(ControlOverPtyTest, AQueryBeforeAnyTimeoutIsWrittenStillTimesOut) {
  testing::RecordingEvents freshEvents;
  host::LineSite freshSite(loop, posix::PortMap(1, line.SlavePath()), desktop, &freshEvents);
  Modbus& fresh = freshSite.Control();
  fresh.OpenPort();
  const auto sent = loop.Now();
  const auto id = fresh.FC03_ReadHoldingRegister_4X(7, 0, 1);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(loop.RunUntil([&] { return !freshEvents.events.empty(); }, loop.Now() + 5s));
  EXPECT_GE(loop.Now() - sent, std::chrono::milliseconds(fresh.RespondTimeOut()));
  EXPECT_EQ(freshEvents.events[0].transactionID, id);
  EXPECT_EQ(freshEvents.events[0].commStatus, kStatusTimedOut);
}

TEST_F(ControlOverPtyTest, RawQueryDeliversEachPieceAsItArrives) {
  control->OpenPort();
  // The second piece goes out once the first has been delivered, so the two cannot merge.
  AnswerWith(3, {0xAA, 0xFF});
  events.onEvent = [this](const RecordedEvent&) {
    if (events.events.size() == 1) line.Write({0xBB, 0xCC});
  };
  const auto id = control->DirectSendData(HostArray<std::uint8_t>{0x10, 0xFF, 0x20});
  ASSERT_NE(id, 0);
  ASSERT_TRUE(RunUntilEvents(2));
  EXPECT_EQ(requests, (ByteBuffer{0x10, 0xFF, 0x20}));
  std::vector<int> all;
  for (const auto& event : events.events) {
    EXPECT_EQ(event.id, 10);
    EXPECT_EQ(event.transactionID, id);
    EXPECT_EQ(event.commStatus, kStatusGoodReply);
    EXPECT_EQ(event.count, static_cast<std::int16_t>(event.data.size()));
    all.insert(all.end(), event.data.begin(), event.data.end());
  }
  EXPECT_EQ(all, (std::vector<int>{0xAA, 0xFF, 0xBB, 0xCC}));
}

TEST_F(ControlOverPtyTest, UnpluggedLineIsALineErrorAndTheControlIsNotStuck) {
  control->OpenPort();
  const auto id = control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  ASSERT_NE(id, 0);
  loop.Unwatch(slaveWatch);
  line.CloseMaster();
  ASSERT_TRUE(RunUntilEvents(1));
  const RecordedEvent& event = events.events[0];
  EXPECT_EQ(event.id, 11);
  EXPECT_EQ(event.transactionID, id);
  EXPECT_EQ(event.commStatus, kStatusLineError);
  EXPECT_EQ(event.commError, kCommErrorDeviceGone);
  loop.RunFor(250ms);  // past the reply timeout: the stopped timer reports nothing more
  EXPECT_EQ(events.events.size(), 1u);
  control->ClosePort();
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(ControlOverPtyTest, SettingsThePortCannotTakeAreRefusedWhenOpening) {
  // A parity outside its enumeration leaves its part of the settings text empty.
  control->Parity(static_cast<EnumParity>(7));
  control->OpenPort();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].title, "380 @ OpenPort");
  EXPECT_NE(desktop.boxes[0].text.find("parity is empty"), std::string::npos);
  EXPECT_EQ(control->FC03_ReadHoldingRegister_4X(1, 0, 1), 0);  // the port stayed closed
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
