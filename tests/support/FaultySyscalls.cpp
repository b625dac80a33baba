/*
 * Stands between the code under test and the kernel. Each call takes the oldest fault left for its
 * kind and fails with that errno without reaching the kernel; with none left it goes on, perhaps
 * with a shortened write or an answer the test has set. The call counters, `requests` and
 * `openFlags` are updated before a fault is taken, so failed attempts show in them, while `open`
 * gains only descriptors really obtained.
 */
#include "support/FaultySyscalls.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvane::testing {

namespace {

posix::Syscalls& Kernel() {
  return posix::RealSyscalls();
}

std::optional<FaultySyscalls::Request> RequestOf(unsigned long request) {
  using R = FaultySyscalls::Request;
  switch (request) {
    case TCGETS2:
      return R::GetLine;
    case TCSETS2:
      return R::SetLine;
    case TIOCGSERIAL:
      return R::GetSerial;
    case TIOCSSERIAL:
      return R::SetSerial;
    case TIOCGICOUNT:
      return R::Counters;
    case TIOCEXCL:
      return R::Exclusive;
    case TIOCNXCL:
      return R::NotExclusive;
    case TIOCGRS485:
      return R::GetRs485;
    case TIOCSRS485:
      return R::SetRs485;
    case TIOCMBIC:
      return R::DropModemLines;
    default:
      return std::nullopt;
  }
}

// Takes the first planned error off `planned`; 0 when none is planned.
template <typename Map, typename Key>
int TakeFault(Map& planned, const Key& key) {
  const auto found = planned.find(key);
  if (found == planned.end() || found->second.empty()) return 0;
  // A planned 0 is used up like any other but reads as no fault: planning 0 and then EINTR lets
  // one call pass and fails the second.
  const int error = found->second.front();
  found->second.erase(found->second.begin());
  return error;
}

}  // namespace

bool FaultySyscalls::Faulted(Call call) {
  const int error = TakeFault(callFaults_, call);
  if (error == 0) return false;
  errno = error;
  return true;
}

int FaultySyscalls::Open(const char* path, int flags) {
  openFlags.push_back(flags);
  if (Faulted(Call::Open)) return -1;
  const int fd = Kernel().Open(path, flags);
  if (fd >= 0) open.insert(fd);
  return fd;
}

int FaultySyscalls::Close(int fd) {
  // Removed before the fault is taken, so a close that fails also counts as the caller letting go.
  open.erase(fd);
  if (Faulted(Call::Close)) return -1;
  return Kernel().Close(fd);
}

ssize_t FaultySyscalls::Read(int fd, void* buffer, std::size_t size) {
  ++reads;
  if (Faulted(Call::Read)) return -1;
  if (!nextRead_) return Kernel().Read(fd, buffer, size);
  // The real read comes first, to take the waiting bytes off the descriptor; if it fails, the
  // planned bytes stay for a later read.
  const ssize_t got = Kernel().Read(fd, buffer, size);
  if (got < 0) return got;
  const ByteBuffer given = std::move(*nextRead_);
  nextRead_.reset();
  // Planned bytes beyond the caller's buffer are dropped: 3 given to a read of 2 deliver 2.
  const std::size_t n = std::min(size, given.size());
  std::memcpy(buffer, given.data(), n);
  return static_cast<ssize_t>(n);
}

ssize_t FaultySyscalls::Write(int fd, const void* bytes, std::size_t size) {
  ++writes;
  if (Faulted(Call::Write)) return -1;
  // The kernel's own count is returned, so with a limit of 3 a write of 8 bytes reports at most 3.
  return Kernel().Write(fd, bytes, writeLimit_ ? std::min(size, writeLimit_) : size);
}

ssize_t FaultySyscalls::Send(int fd, const void* bytes, std::size_t size) {
  ++writes;
  if (Faulted(Call::Send)) return -1;
  return Kernel().Send(fd, bytes, writeLimit_ ? std::min(size, writeLimit_) : size);
}

int FaultySyscalls::Ioctl(int fd, unsigned long request, void* argument) {
  const auto known = RequestOf(request);
  if (known) {
    requests.push_back(*known);
    // A fault for the particular request comes before the scripted answers, so a refused SetRs485
    // changes neither rs485_ nor rs485Given.
    if (const int error = TakeFault(requestFaults_, *known)) {
      errno = error;
      return -1;
    }
    if (*known == Request::Counters && counters_) {
      auto* counters = static_cast<serial_icounter_struct*>(argument);
      *counters = serial_icounter_struct{};
      counters->frame = static_cast<int>(counters_->frame);
      counters->parity = static_cast<int>(counters_->parity);
      counters->overrun = static_cast<int>(counters_->overrun);
      counters->brk = static_cast<int>(counters_->breaks);
      return 0;
    }
    if (*known == Request::GetRs485 && rs485_) {
      *static_cast<serial_rs485*>(argument) = *rs485_;
      return 0;
    }
    if (*known == Request::SetRs485 && rs485_) {
      rs485_ = *static_cast<const serial_rs485*>(argument);
      // Later GetRs485 requests read back this setting, as rs485_ now holds it.
      rs485Given.push_back(*rs485_);
      return 0;
    }
  }
  // Reached only by requests not answered above, so a scripted answer leaves a planned Call::Ioctl
  // fault in place.
  if (Faulted(Call::Ioctl)) return -1;
  return Kernel().Ioctl(fd, request, argument);
}

int FaultySyscalls::Flock(int fd, int operation) {
  // Counts every call whatever the operation, unlocking included.
  ++locks;
  if (Faulted(Call::Flock)) return -1;
  return Kernel().Flock(fd, operation);
}

int FaultySyscalls::Tcflush(int fd, int queue) {
  if (Faulted(Call::Tcflush)) return -1;
  return Kernel().Tcflush(fd, queue);
}

int FaultySyscalls::Socket(int domain, int type, int protocol) {
  if (Faulted(Call::Socket)) return -1;
  const int fd = Kernel().Socket(domain, type, protocol);
  if (fd >= 0) open.insert(fd);
  return fd;
}

int FaultySyscalls::Connect(int fd, const sockaddr* address, socklen_t length) {
  if (Faulted(Call::Connect)) return -1;
  return Kernel().Connect(fd, address, length);
}

int FaultySyscalls::SetOption(int fd, int level, int name, int value) {
  if (Faulted(Call::SetOption)) return -1;
  return Kernel().SetOption(fd, level, name, value);
}

int FaultySyscalls::SocketError(int fd, int& error) {
  if (Faulted(Call::SocketError)) return -1;
  if (socketError_) {
    // The call itself succeeds and the pending error comes back through `error`; it is given once,
    // as reading SO_ERROR clears it.
    error = *socketError_;
    socketError_.reset();
    return 0;
  }
  return Kernel().SocketError(fd, error);
}

}  // namespace tolvane::testing
