// The control when its port fails: the adapter unplugged in the middle of a transaction, a device
// that another process holds, a path that does not exist or is no serial port, settings that are
// refused, and a line that streams bytes without end. Each gives its clear error or line event,
// and once the device is back ClosePort and OpenPort bring the control back to work.
//
// The device is a slave simulator on a pty of its own, reached through a symbolic link that
// stands for the device node: unplugging removes the simulator and its pty, plugging in makes a
// new one and points the link at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fake/RecordingDesktop.h"
#include "slave/SlaveServer.h"
#include "support/RecordingEvents.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tolvane/platform/posix/SerialPort.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::RecordedEvent;
using namespace testing::ids;

// A pty for the device node, with the simulator serving its far end unless told otherwise.
struct Device {
  Device(EventLoop& loop, slave::FaultOptions faults, bool serve) : loop_(loop) {
    if (serve) Serve(faults);
  }
  void Serve(slave::FaultOptions faults = {}) {
    server.emplace(loop_, slave::SlaveServer::Line{pty.Fd(), slave::kPtySilence}, 1, faults);
  }
  EventLoop& loop_;
  slave::PseudoTerminal pty;
  std::optional<slave::SlaveServer> server;
};

class PortFaults : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-portfaults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    node = folder_ + "/ttyUSB0";
    site = std::make_unique<host::LineSite>(loop, posix::PortMap(1, node), desktop, &events);
    serial = &site->Port();
    control = &site->Control();
    events.Watch(control);
    control->CommPort(COM(1));
    control->Parity(EnumParity::None);
    control->DataBit(EnumDataBit::DataBit_8);
    control->RespondTimeOut(1000);
  }
  void TearDown() override {
    control = nullptr;
    site.reset();
    device.reset();
    std::filesystem::remove_all(folder_);
  }

  void PlugIn(slave::FaultOptions faults = {}, bool serve = true) {
    device = std::make_unique<Device>(loop, faults, serve);
    std::filesystem::remove_all(node);
    std::filesystem::create_symlink(device->pty.Path(), node);
  }
  // The adapter goes, and its device node with it.
  void Unplug() {
    device.reset();
    std::filesystem::remove_all(node);
  }

  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) {
    return loop.RunUntil(condition, loop.Now() + bound);
  }
  bool Outstanding() const { return IsOutstanding(control->CommStatus()); }
  // A register is written and read back through the simulator: the control works.
  void ExpectWorking() {
    events.events.clear();
    desktop.boxes.clear();
    ASSERT_NE(control->FC06_PresetSingleRegister_4X(1, 7, 1234), 0);
    ASSERT_TRUE(RunUntil([&] { return !Outstanding(); }));
    const std::int32_t tid = control->FC03_ReadHoldingRegister_4X(1, 7, 1);
    ASSERT_NE(tid, 0);
    ASSERT_TRUE(RunUntil([&] { return !Outstanding(); }));
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].id, kFC03);
    EXPECT_EQ(events.events[1].transactionID, tid);
    EXPECT_EQ(events.events[1].commStatus, kStatusGoodReply);
    EXPECT_EQ(events.events[1].data, std::vector<int>{1234});
    EXPECT_TRUE(desktop.boxes.empty());
  }

  posix::EpollLoop loop;
  fake::RecordingDesktop desktop;
  testing::RecordingEvents events;
  std::unique_ptr<host::LineSite> site;
  posix::SerialPort* serial = nullptr;
  Modbus* control = nullptr;
  std::unique_ptr<Device> device;
  std::string node;

 private:
  std::string folder_;
};

TEST_F(PortFaults, AnAdapterUnpluggedMidTransactionIsOneLineErrorAndTheControlRecovers) {
  PlugIn({.delayMs = 300});  // the reply is still to come when the adapter goes
  control->OpenPort();
  ASSERT_EQ(control->CommStatus(), kStatusReady);
  const std::int32_t tid = control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  ASSERT_NE(tid, 0);
  Unplug();

  ASSERT_TRUE(RunUntil([&] { return !events.events.empty(); }));
  const RecordedEvent& gone = events.events[0];
  EXPECT_EQ(gone.id, kLineError);
  EXPECT_EQ(gone.transactionID, tid);
  EXPECT_EQ(gone.commStatus, kStatusLineError);
  EXPECT_EQ(gone.commError, kCommErrorDeviceGone);
  EXPECT_EQ(control->CommStatus(), kStatusLineError);
  EXPECT_EQ(control->CommError(), kCommErrorDeviceGone);

  // While the device is away a request is refused with the reason, and nothing hangs.
  EXPECT_EQ(control->FC03_ReadHoldingRegister_4X(1, 0, 2), 0);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].title, "8010 @ SendQuery");
  EXPECT_NE(desktop.boxes[0].text.find("gone"), std::string::npos) << desktop.boxes[0].text;
  EXPECT_EQ(events.events.size(), 1u);

  PlugIn();
  control->ClosePort();
  control->OpenPort();
  EXPECT_EQ(control->CommStatus(), kStatusReady);
  ExpectWorking();
}

struct OpeningFault {
  std::string name;
  // Makes the device unusable; returns what undoes it (may be empty).
  std::function<std::function<void()>(PortFaults&)> spoil;
  std::string title;
  std::string reason;  // part of the message box text
};

void PrintTo(const OpeningFault& fault, std::ostream* os) {
  *os << fault.name;
}

// Another program holds the device: a child process that opens and locks it, as a second
// program on the same port would, until it is told to let go.
std::function<void()> HoldInAnotherProcess(const std::string& path) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &locked, 1);
    char any;
    (void)!::read(release[0], &any, 1);  // returns once the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  pollfd watch{ready[0], POLLIN, 0};
  char locked = 'n';
  if (::poll(&watch, 1, 10000) != 1 || ::read(ready[0], &locked, 1) != 1 || locked != 'y') {
    ::kill(child, SIGKILL);
  }
  ::close(ready[0]);
  EXPECT_EQ(locked, 'y') << "the other process could not take the device";
  const int releaseFd = release[1];
  return [child, releaseFd] {
    ::close(releaseFd);
    int status = 0;
    ::waitpid(child, &status, 0);
  };
}

class OpeningRefused : public PortFaults, public ::testing::WithParamInterface<OpeningFault> {};

TEST_P(OpeningRefused, NamesWhatIsWrongAndClosePortOpenPortRecoverOnceMended) {
  PlugIn();
  const std::function<void()> mend = GetParam().spoil(*this);
  control->OpenPort();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].title, GetParam().title);
  EXPECT_NE(desktop.boxes[0].text.find(GetParam().reason), std::string::npos)
      << desktop.boxes[0].text;
  EXPECT_FALSE(serial->PortOpen());
  EXPECT_TRUE(events.events.empty());

  if (mend) mend();
  PlugIn();
  control->ClosePort();
  control->OpenPort();
  ASSERT_TRUE(serial->PortOpen());
  ExpectWorking();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpeningRefused,
    ::testing::Values(OpeningFault{"PathDoesNotExist",
                                   [](PortFaults& t) {
                                     t.Unplug();
                                     return std::function<void()>{};
                                   },
                                   "8010 @ OpenPort", "No such file or directory"},
                      OpeningFault{"PathIsAPlainFile",
                                   [](PortFaults& t) {
                                     t.Unplug();
                                     std::ofstream(t.node) << "not a tty\n";
                                     return std::function<void()>{};
                                   },
                                   "8010 @ OpenPort", "is not a serial port"},
                      OpeningFault{"PathIsAFolder",
                                   [](PortFaults& t) {
                                     t.Unplug();
                                     std::filesystem::create_directory(t.node);
                                     return std::function<void()>{};
                                   },
                                   "8010 @ OpenPort", "Is a directory"},
                      OpeningFault{"HeldByAnotherProcess",
                                   [](PortFaults& t) { return HoldInAnotherProcess(t.node); },
                                   "8010 @ OpenPort", "is in use"},
                      OpeningFault{"SettingsRefused",
                                   [](PortFaults& t) {
                                     // A parity outside its enumeration leaves its part of the text
                                     // empty.
                                     t.control->Parity(static_cast<EnumParity>(7));
                                     return std::function<void()>(
                                         [&t] { t.control->Parity(EnumParity::None); });
                                   },
                                   "380 @ OpenPort", "parity"}),
    [](const auto& info) { return info.param.name; });

// The far end streams bytes for as long as the test lets it, reading whatever the control sends.
class Stream {
 public:
  Stream(EventLoop& loop, int fd, std::uint8_t value) : loop_(loop), fd_(fd) {
    chunk_.assign(4096, value);
    watch_ = loop_.Watch(fd_, EventLoop::kReadable | EventLoop::kWritable, [this](unsigned ready) {
      std::uint8_t sink[4096];
      if (ready & EventLoop::kReadable) (void)!::read(fd_, sink, sizeof sink);
      if (ready & EventLoop::kWritable) {
        const ssize_t n = ::write(fd_, chunk_.data(), chunk_.size());
        if (n > 0) written += static_cast<std::size_t>(n);
      }
    });
  }
  ~Stream() { loop_.Unwatch(watch_); }
  std::size_t written = 0;

 private:
  EventLoop& loop_;
  int fd_;
  EventLoop::Id watch_;
  std::vector<std::uint8_t> chunk_;
};

TEST_F(PortFaults, AnEndlessStreamWhileIdleIsCappedReportedOnceAndClosePortOpenPortRecover) {
  PlugIn({}, false);  // a device that talks without being asked
  control->OpenPort();
  std::size_t mostWaiting = 0;
  {
    Stream stream(loop, device->pty.Fd(), 0x00);
    ASSERT_TRUE(RunUntil([&] {
      mostWaiting = std::max(mostWaiting, serial->InBufferCount());
      return !events.events.empty();
    }));
    // Well past the cap, and it keeps coming.
    const std::size_t reported = stream.written;
    ASSERT_TRUE(RunUntil([&] {
      mostWaiting = std::max(mostWaiting, serial->InBufferCount());
      return stream.written > reported + 4 * posix::kReceiveBufferSize;
    }));
  }
  EXPECT_EQ(mostWaiting, posix::kReceiveBufferSize);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].id, kLineError);
  EXPECT_EQ(events.events[0].commStatus, kStatusLineError);
  EXPECT_EQ(events.events[0].commError, kCommErrorRxOver);
  EXPECT_EQ(control->CommStatus(), kStatusLineError);
  EXPECT_EQ(control->CommError(), kCommErrorRxOver);

  device->Serve();
  control->ClosePort();
  control->OpenPort();
  ExpectWorking();
}

TEST_F(PortFaults, AnEndlessStreamDuringARegisterReadEndsItAsDamagedAndClosePortOpenPortRecover) {
  PlugIn({}, false);
  control->OpenPort();
  const std::int32_t tid = control->FC03_ReadHoldingRegister_4X(1, 0, 2);
  ASSERT_NE(tid, 0);
  std::size_t mostWaiting = 0;
  {
    // Zeros carry function code 0, which the control never asks for: damaged replies to the read.
    Stream stream(loop, device->pty.Fd(), 0x00);
    ASSERT_TRUE(RunUntil([&] {
      mostWaiting = std::max(mostWaiting, serial->InBufferCount());
      return stream.written > 4 * posix::kReceiveBufferSize;
    }));
  }
  // Noise is no reply: the read gives up after its resends, and never reports data.
  ASSERT_FALSE(events.events.empty());
  for (const RecordedEvent& e : events.events) {
    ASSERT_EQ(e.id, kFC03);
    EXPECT_EQ(e.transactionID, tid);
    EXPECT_EQ(e.commStatus, kStatusGaveUp);
    EXPECT_EQ(e.count, 0);
  }
  EXPECT_LE(mostWaiting, posix::kReceiveBufferSize);
  EXPECT_TRUE(desktop.boxes.empty());

  device->Serve();
  control->ClosePort();
  control->OpenPort();
  ExpectWorking();
}

TEST_F(PortFaults, AnEndlessStreamDuringARawQueryComesInPiecesThatFitTheirCount) {
  PlugIn({}, false);
  control->OpenPort();
  const std::int32_t tid = control->DirectSendData({0x01, 0x11});
  ASSERT_NE(tid, 0);
  std::size_t delivered = 0;
  {
    Stream stream(loop, device->pty.Fd(), 0x5A);
    ASSERT_TRUE(RunUntil([&] { return stream.written > 4 * posix::kReceiveBufferSize; }));
  }
  for (const RecordedEvent& e : events.events) {
    ASSERT_EQ(e.id, kDirect);
    EXPECT_EQ(e.transactionID, tid);
    ASSERT_EQ(static_cast<std::size_t>(e.count), e.data.size());
    delivered += e.data.size();
  }
  EXPECT_GT(delivered, 0u);
  EXPECT_LE(serial->InBufferCount(), posix::kReceiveBufferSize);
  EXPECT_TRUE(desktop.boxes.empty());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
