#include "platform/posix/serial/DeviceSource.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/serial/Rs485.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::posix {

namespace {

std::string ErrnoText(int error) {
  return std::strerror(error);
}

[[noreturn]] void Unavailable(const std::string& what) {
  throw RuntimeFailure(kDeviceNotAvailable, "Device not available: " + what);
}

// Closes a descriptor unless released: every failed step after open leaves nothing behind.
class FdGuard {
 public:
  FdGuard(Syscalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) calls_.Close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Release() { return std::exchange(fd_, -1); }

 private:
  Syscalls& calls_;
  int fd_;
};

}  // namespace

int DeviceSource::Open(const std::string& settingsText, const port::LineSettings& settings,
                       EventLoop&, LineUp) {
  const bool own = access_ == Access::kOwn;
  const int fd =
      calls_.Open(path_.c_str(), (own ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Unavailable(path_ + ": " + ErrnoText(errno));
  FdGuard guard(calls_, fd);

  TermiosImage image;
  if (!ReadTermios(fd, image, calls_)) {
    Unavailable(path_ + " is not a serial port: " + ErrnoText(errno));
  }
  // The advisory lock keeps out other programs that lock (and ourselves); TIOCEXCL, set below,
  // keeps out those that do not, except privileged ones.
  if (own && calls_.Flock(fd, LOCK_EX | LOCK_NB) < 0) {
    const int error = errno;
    Unavailable(path_ +
                (error == EWOULDBLOCK ? std::string(" is in use") : ": " + ErrnoText(error)));
  }
  if (!own) {
    // A pty has no modem lines; a listener that cannot drop RTS still listens.
    int rts = TIOCM_RTS;
    calls_.Ioctl(fd, TIOCMBIC, &rts);
  }
  if (!WriteTermios(fd, RawLine(settings, image), calls_)) {
    Unavailable(path_ + ": cannot set \"" + settingsText + "\": " + ErrnoText(errno));
  }
  if (own && spec_.rs485 != port::Rs485::Off) SetRs485(fd);
  RequestLowLatency(fd, calls_);
  calls_.Tcflush(fd, own ? TCIOFLUSH : TCIFLUSH);  // bytes from before the opening belong to nobody
  // Last, so that no failing step leaves the device marked exclusive behind it.
  if (own && calls_.Ioctl(fd, TIOCEXCL, nullptr) < 0) {
    const int error = errno;
    if (rs485Before_) calls_.Ioctl(fd, TIOCSRS485, &*rs485Before_);
    rs485Before_.reset();
    Unavailable(path_ + ": " + ErrnoText(error));
  }

  parity_ = settings.parity;
  marks_.Reset();
  counters_ = ReadLineCounters(fd, calls_);
  stream_ = Stream(calls_, guard.Release(), Stream::Kind::Terminal);
  return stream_.Fd();
}

void DeviceSource::SetRs485(int fd) {
  serial_rs485 before{};
  if (calls_.Ioctl(fd, TIOCGRS485, &before) < 0) {
    Unavailable(path_ + ": the driver has no RS-485 mode: " + ErrnoText(errno));
  }
  serial_rs485 ours = Rs485Settings(spec_, before);
  if (calls_.Ioctl(fd, TIOCSRS485, &ours) < 0) {
    Unavailable(path_ + ": the driver refuses RS-485 mode: " + ErrnoText(errno));
  }
  rs485Before_ = before;
}

void DeviceSource::Apply(const std::string& settingsText, const port::LineSettings& settings) {
  TermiosImage image;
  if (!ReadTermios(stream_.Fd(), image, calls_) ||
      !WriteTermios(stream_.Fd(), RawLine(settings, image), calls_)) {
    throw RuntimeFailure(kInvalidPropertyValue, "Invalid property value: settings \"" +
                                                    settingsText + "\" cannot be set on " + path_ +
                                                    ": " + ErrnoText(errno));
  }
  parity_ = settings.parity;
}

void DeviceSource::Close() noexcept {
  const int fd = stream_.Fd();
  if (fd < 0) return;
  // The driver keeps its RS-485 mode past the closing; the next program finds it as it was.
  if (rs485Before_) calls_.Ioctl(fd, TIOCSRS485, &*rs485Before_);
  rs485Before_.reset();
  // The mark stays on the tty while another holds it.
  if (access_ == Access::kOwn) calls_.Ioctl(fd, TIOCNXCL, nullptr);
  calls_.Close(fd);
  stream_ = Stream();
}

port::Link DeviceSource::Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) {
  // After a hang-up the reads go on to the end, which tells the device is gone.
  const auto read = stream_.Read(toEnd, [&](const std::uint8_t* chunk, std::size_t size) {
    SplitMarks(chunk, size, data, events);
  });
  return read.Gone() ? port::Link::Gone : port::Link::Up;  // a zero-byte read or EIO: unplugged
}

void DeviceSource::SplitMarks(const std::uint8_t* chunk, std::size_t size, ByteBuffer& data,
                              std::vector<std::int16_t>& events) {
  faults_.clear();
  marks_.Feed(chunk, size, data, faults_);
  const std::optional<LineCounters> before = counters_;
  if (before) counters_ = ReadLineCounters(stream_.Fd(), calls_);
  const bool counted = before && counters_;
  if (counted && counters_->overrun > before->overrun) events.push_back(kCommErrorOverrun);
  for (const auto fault : faults_) {
    if (fault == MarkReader::Fault::Break) {
      events.push_back(kCommErrorBreak);
    } else if (counted) {
      // The counters tell a framing error from a parity error; the marks alone cannot.
      events.push_back(counters_->parity > before->parity ? kCommErrorRxParity : kCommErrorFrame);
    } else {
      events.push_back(parity_ != port::Parity::None ? kCommErrorRxParity : kCommErrorFrame);
    }
  }
}

std::optional<std::size_t> DeviceSource::Write(const std::uint8_t* bytes, std::size_t size) {
  const auto written = stream_.Write(bytes, size);
  if (written.Gone()) return std::nullopt;  // EIO and the like: the device has gone
  return written.bytes;
}

}  // namespace tolvane::posix
