// The serial component on a TCP connection, as to a serial device server: connecting in the
// background and its failures, a black-holed server beside a port that keeps its round trips,
// closing during a connect, bytes both ways through the same core as a device, the peer going
// away, and output the peer does not take. The far end is a listener of the test on the loopback
// interface; a listener whose queue is full is the black hole.
#include "platform/posix/net/TcpSource.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PortSources.h"
#include "slave/TcpSlave.h"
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
namespace TOLVANE_TEST_FILE {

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

  // The port's events go to `heard`, by default the fixture's.
  std::unique_ptr<port::SerialPort> MakePort(const std::string& spec,
                                             std::vector<std::int16_t>* heard = nullptr) {
    PortMap map;
    map.Map(1, spec);
    auto made = std::make_unique<port::SerialPort>(loop, PortSources(map, calls));
    heard = heard ? heard : &events;
    made->OnComm([heard, raw = made.get()] { heard->push_back(raw->CommEvent()); });
    return made;
  }
  // Opens `port` and runs the loop until its connection is up.
  void OpenAndConnect(port::SerialPort& opened) {
    opened.PortOpen(true);
    ASSERT_TRUE(RunUntil([&] { return opened.CommID() >= 0; }));
  }
  void OpenAndAccept() {
    OpenAndConnect(*port);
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

// OpenPort returns at once with the port open; a connection that cannot be made is the line gone,
// once, its reason on the port and in the message of any later Output.
TEST_F(TcpSourceTest, AConnectionThatCannotBeMadeIsTheLineGoneOnceWithItsReason) {
  using Call = testing::FaultySyscalls::Call;
  LoopbackListener closed;
  const std::string refusedAt = closed.Spec();
  closed.Close();
  LoopbackListener full(0);
  const testing::LoopbackConnection filler(full.Port());
  const struct {
    const char* name;
    std::string spec;
    std::function<void()> plan;
    std::string reason;
  } cases[] = {
      {"refused", refusedAt, [] {}, "Connection refused"},
      {"not in time", full.Spec() + ",connect_timeout=200", [] {}, "no connection within 200 ms"},
      {"no such name", "tcp://no-such-host.invalid:502,connect_timeout=2000", [] {},
       "cannot resolve no-such-host.invalid"},
      {"no route at once", far.Spec(), [&] { calls.FailNext(Call::Connect, ENETUNREACH); },
       "Network is unreachable"},
      // The connect is left in progress and the network's answer comes later, by the socket.
      {"no route later", far.Spec(),
       [&] {
         calls.FailNext(Call::Connect, EINPROGRESS);
         calls.NextSocketError(EHOSTUNREACH);
       },
       "No route to host"},
      {"no socket", far.Spec(), [&] { calls.FailNext(Call::Socket, EMFILE); },
       "Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    port = MakePort(c.spec);
    c.plan();
    const auto started = std::chrono::steady_clock::now();
    port->PortOpen(true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_TRUE(port->PortOpen());
    EXPECT_EQ(port->ConnectError(), "");
    ASSERT_TRUE(RunUntil([&] { return !events.empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    loop.RunFor(20ms);
    EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
    EXPECT_THAT(port->ConnectError(), HasSubstr(c.reason));
    EXPECT_EQ(port->CommID(), -1);
    const auto refused = FailureFrom([&] { port->Output(Hex("01")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Number(), kDeviceNotAvailable);
    EXPECT_THAT(refused->Description(),
                HasSubstr("Device not available: " + port->SourceName() + ": " + c.reason));
    port->PortOpen(false);
  }
  EXPECT_THAT(calls.open, IsEmpty());
}

// The whole point of connecting in the background: while one port waits out a server that never
// answers, another port on the same loop goes on with its round trips.
TEST_F(TcpSourceTest, ABlackHoledServerHoldsNoOtherPortOnTheLoop) {
  LoopbackListener full(0);
  const testing::LoopbackConnection filler(full.Port());
  slave::TcpSlave simulator(loop, "127.0.0.1", 0, 1, {});
  std::vector<std::int16_t> otherEvents;
  const auto other = MakePort("tcp://" + simulator.Address(), &otherEvents);
  other->RThreshold(25);  // the reply to ten registers
  OpenAndConnect(*other);

  port = MakePort(full.Spec() + ",connect_timeout=1000");
  const auto started = std::chrono::steady_clock::now();
  port->PortOpen(true);
  const ByteBuffer query = Hex("01 03 00 00 00 0A C5 CD");
  int roundTrips = 0;
  auto last = started;
  std::chrono::steady_clock::duration longestWait{};
  while (events.empty() && std::chrono::steady_clock::now() - started < 5s) {
    otherEvents.clear();
    other->Output(query);
    ASSERT_TRUE(RunUntil([&] { return !otherEvents.empty(); }));
    ASSERT_EQ(other->Input().size(), 25u);
    const auto now = std::chrono::steady_clock::now();
    longestWait = std::max(longestWait, now - last);
    last = now;
    if (events.empty()) ++roundTrips;
  }
  const auto connecting = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(events, ElementsAre(kCommErrorDeviceGone));
  EXPECT_EQ(port->ConnectError(), "no connection within 1000 ms");
  EXPECT_GE(connecting, 1000ms);
  // Loopback round trips take well under a millisecond: a loop held by the connect would show
  // one wait as long as the connect_timeout.
  EXPECT_GE(roundTrips, 100) << "in " << (connecting / 1ms) << " ms";
  RecordProperty("round_trips_while_connecting", roundTrips);
  EXPECT_LT(longestWait, 250ms);
}

TEST_F(TcpSourceTest, OutputBeforeTheConnectionIsUpWaitsInTheQueue) {
  for (const std::string& spec : {far.Spec(), "tcp://localhost:" + std::to_string(far.Port())}) {
    SCOPED_TRACE(spec);
    port = MakePort(spec);
    port->PortOpen(true);
    EXPECT_EQ(port->CommID(), -1);  // not up before the loop has run
    port->Output(Hex("01 03 00 00"));
    port->Output(Hex("00 0A C5 CD"));
    ASSERT_TRUE(RunUntil([&] { return port->CommID() >= 0; }));
    if (peer >= 0) ::close(peer);
    peer = far.Accept();
    EXPECT_EQ(testing::ReadFrom(peer, 8), Hex("01 03 00 00 00 0A C5 CD"));
    EXPECT_THAT(events, IsEmpty());
    port->PortOpen(false);
  }
}

int CountOf(const char* folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Closing while the connection is being made abandons it: no late event, no descriptor left, and
// a lookup still running on its helper thread finishes without touching the closed port (the
// sanitizers would see it). The next opening connects.
TEST_F(TcpSourceTest, ClosingDuringAConnectAbandonsItAndAReopenConnects) {
  LoopbackListener full(0);
  const testing::LoopbackConnection filler(full.Port());
  const int threads = CountOf("/proc/self/task");
  const int descriptors = CountOf("/proc/self/fd");
  const struct {
    const char* name;
    std::string spec;
    std::chrono::milliseconds before;  // how long the connect runs before the port closes
  } cases[] = {
      {"connecting", full.Spec() + ",connect_timeout=200", 50ms},
      {"before the first turn", full.Spec() + ",connect_timeout=200", 0ms},
      {"looking up", "tcp://localhost:" + std::to_string(full.Port()) + ",connect_timeout=200",
       0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    port = MakePort(c.spec);
    port->PortOpen(true);
    loop.RunFor(c.before);
    if (c.before == 0ms) loop.RunFor(1ms);  // the connect has started, the lookup is running
    port->PortOpen(false);
    port.reset();
    loop.RunFor(400ms);  // past the connect_timeout
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(calls.open, IsEmpty());
  }
  // The lookup's thread ends by itself and takes its descriptor with it.
  ASSERT_TRUE(RunUntil([&] {
    return CountOf("/proc/self/task") <= threads && CountOf("/proc/self/fd") <= descriptors;
  }));

  port = MakePort(far.Spec());
  OpenAndAccept();
  port->Output(Hex("42"));
  EXPECT_EQ(testing::ReadFrom(peer, 1), Hex("42"));
}

TEST_F(TcpSourceTest, ANameIsLookedUpInTheBackground) {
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
  int fd = -1;
  EXPECT_EQ(source.Open("9600,E,8,1", port::ParseLineSettings("9600,E,8,1"), loop,
                        [&fd](int up, const std::string&) { fd = up; }),
            port::kComingUp);
  ASSERT_TRUE(RunUntil([&] { return fd >= 0; }));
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

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
