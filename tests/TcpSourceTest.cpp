// The serial component on a TCP connection, as to a serial device server: connecting and its
// failures, bytes both ways through the same core as a device, the peer going away, and output
// the peer does not take. The far end is a listener of the test on the loopback interface.
#include "platform/posix/net/TcpSource.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PortSources.h"
#include "support/Failure.h"
#include "support/FaultySyscalls.h"
#include "support/Hex.h"
#include "support/Loopback.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::posix {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FailureFrom;
using ::testing::HasSubstr;
using testing::Hex;
using ::testing::IsEmpty;
using testing::LoopbackListener;

struct TcpSourceTest : ::testing::Test {
  testing::FaultySyscalls calls;  // every call of the sources, passed on unless planned
  EpollLoop loop;
  LoopbackListener far;
  std::vector<std::int16_t> events;
  std::unique_ptr<port::SerialPort> port = MakePort(far.Spec());
  int peer = -1;  // the far end of the current connection

  ~TcpSourceTest() override {
    if (peer >= 0) ::close(peer);
  }

  std::unique_ptr<port::SerialPort> MakePort(const std::string& spec) {
    PortMap map;
    map.Map(1, spec);
    auto made = std::make_unique<port::SerialPort>(loop, PortSources(map, calls));
    made->OnComm([this, raw = made.get()] { events.push_back(raw->CommEvent()); });
    return made;
  }
  void OpenAndAccept() {
    port->PortOpen(true);
    if (peer >= 0) ::close(peer);
    peer = far.Accept();
    ASSERT_GE(peer, 0);
  }
  bool RunUntil(const std::function<bool()>& condition) {
    return loop.RunUntil(condition, loop.Now() + 5s);
  }
  static int SocketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
  }
};

TEST_F(TcpSourceTest, BytesGoBothWaysThroughTheCoreAsOnADevice) {
  port->RThreshold(3);
  OpenAndAccept();
  EXPECT_EQ(port->SourceName(), far.Spec());
  EXPECT_EQ(port->OutputGap(), 0us);  // a connection has no line time
  const int fd = static_cast<int>(port->CommID());
  EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_LE(
      SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE) +
          SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL) * SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT),
      60);

  const ByteBuffer query = Hex("01 03 00 00 00 0A C5 CD");
  port->Output(query);
  EXPECT_EQ(testing::ReadFrom(peer, query.size()), query);
  testing::WriteTo(peer, Hex("01 03"));
  loop.RunFor(20ms);
  EXPECT_THAT(events, IsEmpty());  // below the threshold
  testing::WriteTo(peer, Hex("14"));
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  EXPECT_THAT(events, ElementsAre(kCommEventReceive));
  EXPECT_EQ(port->Input(), Hex("01 03 14"));

  // The settings text is checked, not applied: the device server owns the line.
  port->Settings("19200,E,8,1");
  EXPECT_EQ(port->Settings(), "19200,E,8,1");
  const auto bad = FailureFrom([&] { port->Settings("19200,X,8,1"); });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Number(), kInvalidPropertyValue);
  EXPECT_EQ(port->Settings(), "19200,E,8,1");
}

TEST_F(TcpSourceTest, AConnectionThatCannotBeMadeIsNamedWithItsReason) {
  LoopbackListener closed;
  const std::string refusedAt = closed.Spec();
  closed.Close();
  // A listener whose queue is full takes no more connections: the handshake goes unanswered.
  LoopbackListener full(0);
  const auto filler = MakePort(full.Spec());
  filler->PortOpen(true);
  const struct {
    std::string spec;
    std::string message;
  } cases[] = {
      {refusedAt, "Device not available: " + refusedAt + ": Connection refused"},
      {full.Spec() + ",connect_timeout=200",
       "Device not available: " + full.Spec() + ": no connection within 200 ms"},
      {"tcp://no-such-host.invalid:502,connect_timeout=2000",
       "Device not available: tcp://no-such-host.invalid:502: cannot resolve no-such-host.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    port = MakePort(c.spec);
    const auto started = std::chrono::steady_clock::now();
    const auto failure = FailureFrom([&] { port->PortOpen(true); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Number(), kDeviceNotAvailable);
    EXPECT_THAT(failure->Description(), HasSubstr(c.message));
    EXPECT_FALSE(port->PortOpen());
    EXPECT_LT(took, 2500ms);
  }
}

TEST_F(TcpSourceTest, ANameIsResolvedAtOpening) {
  port = MakePort("tcp://localhost:" + std::to_string(far.Port()));
  OpenAndAccept();
  port->Output(Hex("42"));
  EXPECT_EQ(testing::ReadFrom(peer, 1), Hex("42"));
}

// Closing and resetting are the same line event: once, the port no longer watched, output
// refused; the host's ClosePort and OpenPort connect again.
TEST_F(TcpSourceTest, ThePeerGoingAwayIsTheLineGoneOnceAndAReopenConnectsAgain) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    events.clear();
    OpenAndAccept();
    if (reset) {
      testing::Reset(peer);
    } else {
      ::close(peer);
    }
    peer = -1;
    ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
    loop.RunFor(20ms);
    EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
    const auto refused = FailureFrom([&] { port->Output(Hex("01")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Number(), kDeviceNotAvailable);
    EXPECT_THAT(refused->Description(), HasSubstr(far.Spec() + " has gone away"));
    EXPECT_TRUE(port->PortOpen());

    port->PortOpen(false);
    OpenAndAccept();
    port->Output(Hex("07"));
    EXPECT_EQ(testing::ReadFrom(peer, 1), Hex("07"));
    port->PortOpen(false);
  }
}

// The connection is read and written through the same stream as a device, on the seam.
TEST_F(TcpSourceTest, InterruptedCallsAndShortSendsLoseNothing) {
  using Call = testing::FaultySyscalls::Call;
  port->RThreshold(4);
  OpenAndAccept();
  calls.FailNext(Call::Send, EINTR);
  calls.FailNext(Call::Send, EAGAIN);  // the rest waits for the socket to be writable
  calls.WriteLimit(3);
  const ByteBuffer query = Hex("01 03 00 00 00 0A C5 CD");
  port->Output(query);
  port->Output(Hex("FF"));
  ByteBuffer got;
  ASSERT_TRUE(RunUntil([&] {
    const ByteBuffer part = testing::ReadFrom(peer, query.size() + 1 - got.size(), 0ms);
    got.insert(got.end(), part.begin(), part.end());
    return got.size() == query.size() + 1;
  }));
  EXPECT_EQ(got, Hex("01 03 00 00 00 0A C5 CD FF"));

  calls.FailNext(Call::Read, EINTR);
  calls.FailNext(Call::Read, EAGAIN);
  testing::WriteTo(peer, Hex("01 03 14 00"));
  ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
  EXPECT_EQ(port->Input(), Hex("01 03 14 00"));

  calls.FailNext(Call::Send, EPIPE);
  port->Output(Hex("02"));
  ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
  EXPECT_THAT(events, ElementsAre(kCommEventReceive, kCommErrorDeviceGone));
}

TEST_F(TcpSourceTest, OutputThePeerDoesNotTakeWaitsWithoutBlockingAndKeepsItsOrder) {
  OpenAndAccept();
  ByteBuffer big(8 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const auto started = std::chrono::steady_clock::now();
  port->Output(big);  // far more than the socket buffers hold
  port->Output(Hex("FE"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The loop waits for the socket to take more, which it does only as the peer reads: both take
  // turns here.
  ByteBuffer got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < big.size() + 1 && std::chrono::steady_clock::now() < deadline) {
    loop.RunFor(1ms);
    const ByteBuffer part = testing::ReadFrom(peer, big.size() + 1 - got.size(), 0ms);
    got.insert(got.end(), part.begin(), part.end());
  }
  big.push_back(0xFE);
  EXPECT_TRUE(got == big);
}

// The core keeps no more than its buffer, but a read that went on as long as the peer kept
// sending would hold the loop and gather without bound: each read stops after kReadLimit.
TEST_F(TcpSourceTest, APeerThatNeverPausesIsReadABoundedAmountAtATime) {
  std::string error;
  TcpSource source(*port::ParsePortSpec(far.Spec(), error), RealSyscalls());
  const int fd = source.Open("9600,E,8,1", port::ParseLineSettings("9600,E,8,1"));
  const int roomy = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
  peer = far.Accept();
  ASSERT_GE(peer, 0);
  const ByteBuffer flood(2 << 20, 0x55);
  std::thread sender([&] { testing::WriteTo(peer, flood); });

  const auto waiting = [fd] {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return static_cast<std::size_t>(count);
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (waiting() <= port::kReadLimit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(waiting(), port::kReadLimit);
  ByteBuffer data;
  std::vector<std::int16_t> events;
  EXPECT_EQ(source.Read(data, events, false), port::Link::Up);
  EXPECT_LE(data.size(), port::kReadLimit);
  EXPECT_GT(waiting(), 0u);

  // The rest comes with the reads that follow, nothing lost.
  while (data.size() < flood.size() && std::chrono::steady_clock::now() < deadline + 5s) {
    source.Read(data, events, false);
  }
  sender.join();
  EXPECT_TRUE(data == flood);
  EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace tolvane::posix
