#include "tolvane/platform/posix/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/posix/Termios2.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

struct SerialPort::Opening {
  std::string path;
  EventLoop::Id watch = 0;
  ByteBuffer received;
  ByteBuffer pending;  // output not yet taken by the kernel
  MarkReader marks;
  EventLoop::TimePoint lastReceived{};
  EventLoop::Id gapTimer = 0;
  std::optional<LineCounters> counters;
  bool gone = false;
  bool overflowReported = false;
  bool receivePosted = false;
};

namespace {

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Closes a descriptor unless released: every failed step after open leaves nothing behind.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

SerialPort::SerialPort(EventLoop& loop, PortMap ports) : loop_(loop), ports_(std::move(ports)) {
  settings_ = ParseLineSettings(settingsText_);
}

SerialPort::~SerialPort() {
  Close();
}

void SerialPort::Fail(int number, const std::string& what) const {
  throw RuntimeFailure(number, what);
}

void SerialPort::CommPort(std::int16_t port) {
  if (PortOpen()) Fail(kPortAlreadyOpen, "Port already open: " + opening_->path);
  if (port < kLowestPort || port > kHighestPort) {
    Fail(kInvalidPortNumber,
         "Invalid port number " + std::to_string(port) + " (ports are 1 to 64)");
  }
  commPort_ = port;
}

void SerialPort::PortOpen(bool open) {
  if (open) {
    if (PortOpen()) Fail(kPortAlreadyOpen, "Port already open: " + opening_->path);
    Open();
  } else {
    Close();
  }
}

void SerialPort::RThreshold(std::int16_t count) {
  if (count < 0) {
    Fail(kInvalidPropertyValue, "Invalid property value: RThreshold " + std::to_string(count));
  }
  threshold_ = count;
}

void SerialPort::Settings(const std::string& text) {
  const LineSettings parsed = ParseLineSettings(text);
  if (PortOpen()) {
    TermiosImage image;
    if (!ReadTermios(fd_, image) || !WriteTermios(fd_, RawLine(parsed, image))) {
      Fail(kInvalidPropertyValue, "Invalid property value: settings \"" + text +
                                      "\" cannot be set on " + opening_->path + ": " +
                                      ErrnoText(errno));
    }
  }
  settings_ = parsed;
  settingsText_ = text;
}

void SerialPort::InputMode(int mode) {
  if (mode != 0 && mode != 1) {
    Fail(kInvalidPropertyValue, "Invalid property value: InputMode " + std::to_string(mode));
  }
  inputMode_ = mode;
}

void SerialPort::OutputGap(std::chrono::microseconds gap) {
  if (gap < std::chrono::microseconds::zero()) {
    Fail(kInvalidPropertyValue,
         "Invalid property value: OutputGap " + std::to_string(gap.count()) + " us");
  }
  outputGap_ = gap;
}

std::chrono::microseconds SerialPort::OutputGap() const {
  return outputGap_ ? *outputGap_ : FrameGap(settings_.baud);
}

std::size_t SerialPort::InBufferCount() const {
  return opening_ ? opening_->received.size() : 0;
}

void SerialPort::Open() {
  const std::string path = DevicePath();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(kDeviceNotAvailable, "Device not available: " + path + ": " + ErrnoText(errno));
  FdGuard guard(fd);

  TermiosImage image;
  if (!ReadTermios(fd, image)) {
    Fail(kDeviceNotAvailable,
         "Device not available: " + path + " is not a serial port: " + ErrnoText(errno));
  }
  // The advisory lock keeps out other programs that lock (and ourselves); TIOCEXCL, set below,
  // keeps out those that do not, except privileged ones.
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
    const int error = errno;
    Fail(kDeviceNotAvailable,
         "Device not available: " + path +
             (error == EWOULDBLOCK ? std::string(" is in use") : ": " + ErrnoText(error)));
  }
  if (!WriteTermios(fd, RawLine(settings_, image))) {
    Fail(kDeviceNotAvailable, "Device not available: " + path + ": cannot set \"" + settingsText_ +
                                  "\": " + ErrnoText(errno));
  }
  RequestLowLatency(fd);
  ::tcflush(fd, TCIOFLUSH);  // bytes from before the opening belong to nobody
  // Last, so that no failing step leaves the device marked exclusive behind it.
  if (::ioctl(fd, TIOCEXCL) < 0) {
    Fail(kDeviceNotAvailable, "Device not available: " + path + ": " + ErrnoText(errno));
  }

  auto opening = std::make_unique<Opening>();
  opening->path = path;
  opening->counters = ReadLineCounters(fd);
  opening->watch =
      loop_.Watch(fd, EventLoop::kReadable, [this](unsigned ready) { OnReady(ready); });
  opening_ = std::move(opening);
  fd_ = guard.Release();
}

void SerialPort::Close() {
  if (!opening_) return;
  Flush();  // one last non-blocking try; what the kernel does not take now is dropped
  if (opening_->gapTimer) loop_.Cancel(opening_->gapTimer);
  if (opening_->watch) loop_.Unwatch(opening_->watch);
  ::ioctl(fd_, TIOCNXCL);  // the mark stays on the tty while any other descriptor holds it
  ::close(fd_);
  fd_ = -1;
  opening_.reset();
  ++*generation_;
}

void SerialPort::OnReady(unsigned ready) {
  // A hang-up is also reported readable: what the device left is read first.
  if (ready & EventLoop::kReadable) ReadAvailable((ready & EventLoop::kHangUp) != 0);
  if (opening_->gone) return;
  if (ready & EventLoop::kHangUp) {
    Gone();
    return;
  }
  if (ready & EventLoop::kWritable) Flush();
}

void SerialPort::ReadAvailable(bool untilEnd) {
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      Received(chunk, static_cast<std::size_t>(n));
      // A short read took all there was; the poll reports anything later. After a hangup the
      // reads go on to the end, which tells the device is gone.
      if (static_cast<std::size_t>(n) < sizeof chunk && !untilEnd) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    Gone();  // a zero-byte read or EIO: the device has been unplugged or hung up
    return;
  }
}

void SerialPort::Received(const std::uint8_t* data, std::size_t size) {
  Opening& o = *opening_;
  o.lastReceived = loop_.Now();
  auto result = o.marks.Feed(data, size);

  std::optional<LineCounters> before = o.counters;
  if (before) o.counters = ReadLineCounters(fd_);
  if (before && o.counters && o.counters->overrun > before->overrun) Raise(kCommErrorOverrun);
  for (const auto fault : result.faults) {
    if (fault == MarkReader::Fault::Break) {
      Raise(kCommErrorBreak);
    } else if (before && o.counters) {
      // The counters tell a framing error from a parity error; the marks alone cannot.
      Raise(o.counters->parity > before->parity ? kCommErrorRxParity : kCommErrorFrame);
    } else {
      Raise(settings_.parity != Parity::None ? kCommErrorRxParity : kCommErrorFrame);
    }
  }

  if (trace_ && !result.bytes.empty()) trace_(false, result.bytes);
  const std::size_t room = kReceiveBufferSize - o.received.size();
  const std::size_t kept = std::min(room, result.bytes.size());
  o.received.insert(o.received.end(), result.bytes.begin(), result.bytes.begin() + kept);
  if (kept < result.bytes.size() && !o.overflowReported) {
    o.overflowReported = true;
    Raise(kCommErrorRxOver);
  }
  if (threshold_ > 0 && o.received.size() >= static_cast<std::size_t>(threshold_) &&
      !o.receivePosted) {
    o.receivePosted = true;
    Raise(kCommEventReceive);
  }
}

void SerialPort::Raise(std::int16_t code) {
  std::weak_ptr<std::uint64_t> alive = generation_;
  const std::uint64_t generation = *generation_;
  loop_.Post([this, alive, generation, code] {
    const auto current = alive.lock();
    if (!current || *current != generation) return;
    if (code == kCommEventReceive) {
      opening_->receivePosted = false;
      // The threshold may have been raised, or the bytes taken, since the event was posted.
      if (threshold_ <= 0 || opening_->received.size() < static_cast<std::size_t>(threshold_)) {
        return;
      }
    }
    commEvent_ = code;
    if (onComm_) onComm_();
  });
}

void SerialPort::Gone() {
  Opening& o = *opening_;
  if (o.gone) return;
  o.gone = true;
  loop_.Unwatch(o.watch);
  o.watch = 0;
  if (o.gapTimer) loop_.Cancel(o.gapTimer);
  o.gapTimer = 0;
  o.pending.clear();
  Raise(kCommErrorDeviceGone);
}

void SerialPort::Output(const ByteBuffer& bytes) {
  if (!PortOpen()) Fail(kPortNotOpen, "Operation valid only when the port is open: Output");
  if (opening_->gone) {
    Fail(kDeviceNotAvailable, "Device not available: " + opening_->path + " has gone away");
  }
  if (bytes.empty()) return;
  if (trace_) trace_(true, bytes);
  opening_->pending.insert(opening_->pending.end(), bytes.begin(), bytes.end());
  Flush();
}

void SerialPort::Flush() {
  Opening& o = *opening_;
  if (o.gone || o.gapTimer) return;  // a gap timer will come back here
  if (o.pending.empty()) {
    loop_.ChangeWatch(o.watch, EventLoop::kReadable);
    return;
  }
  const auto gap = OutputGap();
  const auto quietFrom = o.lastReceived + gap;
  if (gap > std::chrono::microseconds::zero() && loop_.Now() < quietFrom) {
    o.gapTimer = loop_.At(quietFrom, [this] {
      opening_->gapTimer = 0;
      Flush();
    });
    return;
  }
  std::size_t written = 0;
  while (written < o.pending.size()) {
    const ssize_t n = ::write(fd_, o.pending.data() + written, o.pending.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      Gone();
      return;
    }
  }
  o.pending.erase(o.pending.begin(), o.pending.begin() + static_cast<std::ptrdiff_t>(written));
  loop_.ChangeWatch(o.watch, o.pending.empty() ? EventLoop::kReadable
                                               : EventLoop::kReadable | EventLoop::kWritable);
}

ByteBuffer SerialPort::Input() {
  if (!PortOpen()) Fail(kPortNotOpen, "Operation valid only when the port is open: Input");
  ByteBuffer taken;
  taken.swap(opening_->received);
  opening_->overflowReported = false;
  return taken;
}

}  // namespace tolvane::posix
