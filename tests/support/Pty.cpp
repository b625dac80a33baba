/*
 * Opens a pseudo-terminal pair and drives its master side. The master is non-blocking, so Write
 * and Read try the call first and wait in WaitFor when it reports EAGAIN, whereas ReadUntilQuiet
 * waits before each read. Each call fixes its deadline once at the start, so many small pieces
 * cannot stretch it. Running out of time throws in Write, but ends a read with what has arrived.
 */
#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/Deadline.h"

namespace tolvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* call) {
  throw std::runtime_error(std::string("Pty: ") + call + ": " + std::strerror(errno));
}

// Waits for `events` on fd until the deadline; the revents seen, 0 when the deadline passed.
short WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
    // poll reports POLLHUP and POLLERR unasked, so a nonzero result does not prove that `events`
    // came; callers that care test the bit.
    if (ready > 0) return p.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) Fail("poll");
  }
}

}  // namespace

Pty::Pty() {
  char name[256] = {};
  // cfmakeraw edits an existing set of flags, so it starts from zeroed ones.
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) < 0) Fail("openpty");
  slavePath_ = name;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  CloseSlave();
  CloseMaster();
}

void Pty::Write(const ByteBuffer& bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (WaitFor(master_, POLLOUT, deadline) == 0)
        throw std::runtime_error("Pty: write timed out");
    } else if (n < 0 && errno != EINTR) {
      Fail("write");
    }
  }
}

ByteBuffer Pty::Read(std::size_t count, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  ByteBuffer got;
  while (got.size() < count) {
    std::uint8_t chunk[4096];
    // Reading before waiting means that a bound of 0 still collects the bytes already there.
    const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
    if (n > 0) {
      got.insert(got.end(), chunk, chunk + n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // EIO: no slave is open
    if (errno == EAGAIN && WaitFor(master_, POLLIN, deadline) == 0) break;
  }
  return got;
}

ByteBuffer Pty::ReadUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  ByteBuffer got;
  for (;;) {
    // The quiet time starts afresh on each pass but is capped by the deadline. With quiet at 50
    // ms, bytes at 40 and 80 ms move the end from 50 to 90 to 130 ms.
    const auto quietEnd = std::min(deadline, Clock::now() + quiet);
    const short revents = WaitFor(master_, POLLIN, quietEnd);
    if (!(revents & POLLIN)) break;
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n > 0) {
      got.insert(got.end(), chunk, chunk + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
    // A writer that never pauses would keep poll returning at once, so the bound is checked here
    // as well.
    if (Clock::now() >= deadline) break;
  }
  return got;
}

bool Pty::WaitReadable(std::chrono::milliseconds bound) {
  return (WaitFor(master_, POLLIN, Clock::now() + bound) & POLLIN) != 0;
}

void Pty::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // The -1 makes a second close harmless; otherwise the destructor could close a descriptor whose
  // number had been reused.
  master_ = -1;
}

void Pty::CloseSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

}  // namespace tolvane::testing
