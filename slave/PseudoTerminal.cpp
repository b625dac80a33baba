/*
 * Opens the two kinds of local terminal line the simulator can serve and closes them again. Both
 * constructors put the line in raw mode, and on failure they throw with the error text of the call
 * that failed. The destructor of an object whose constructor threw does not run, so each failure
 * path closes its descriptors itself first.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/serial/Termios2.h"
#include "slave/SlaveServer.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::slave {

namespace {

[[noreturn]] void FailCall(const std::string& what, int error) {
  throw RuntimeFailure(kDeviceNotAvailable, what + ": " + std::strerror(error));
}

// Resets the descriptor to -1, so a second close does nothing and one that was never opened is
// skipped.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) FailCall("posix_openpt", errno);
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    // Saved first, because closing a descriptor may overwrite errno.
    const int error = errno;
    CloseFd(master_);
    FailCall("pseudo-terminal setup", error);
  }
  path_ = name;
  device_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios raw{};
  if (device_ < 0 || ::tcgetattr(device_, &raw) != 0) {
    const int error = errno;
    CloseFd(device_);
    CloseFd(master_);
    FailCall(path_, error);
  }
  ::cfmakeraw(&raw);
  if (::tcsetattr(device_, TCSANOW, &raw) != 0) {
    const int error = errno;
    CloseFd(device_);
    CloseFd(master_);
    FailCall(path_, error);
  }
}

PseudoTerminal::~PseudoTerminal() {
  CloseFd(device_);
  CloseFd(master_);
}

// The settings are parsed before the open, so a bad text throws with no descriptor to release.
SerialDevice::SerialDevice(const std::string& path, const std::string& settings)
    : settings_(port::ParseLineSettings(settings)) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) FailCall(path, errno);
  posix::TermiosImage image;
  if (!::isatty(fd_) || !posix::ReadTermios(fd_, image) ||
      !posix::WriteTermios(fd_, posix::RawLine(settings_, image))) {
    // A path that opens but is no terminal, such as a plain file, is reported as ENOTTY.
    const int error = ::isatty(fd_) ? errno : ENOTTY;
    CloseFd(fd_);
    FailCall(path, error);
  }
  posix::RequestLowLatency(fd_);
  ::tcflush(fd_, TCIOFLUSH);
}

SerialDevice::~SerialDevice() {
  CloseFd(fd_);
}

std::chrono::microseconds DeviceSilence(const port::LineSettings& settings) {
  return port::FrameGap(settings.baud) + std::chrono::milliseconds(20);
}

}  // namespace tolvane::slave
