#include "support/PtyRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/Hex.h"

namespace tolvane::testing {

namespace {

// Bytes read from one end and not yet taken by the other.
struct Direction {
  int from;
  int to;
  const char* name;
  std::vector<std::uint8_t> held;
};

}  // namespace

PtyRelay::PtyRelay() {
  if (::pipe2(wake_, O_CLOEXEC) < 0)
    throw std::runtime_error(std::string("PtyRelay: pipe2: ") + std::strerror(errno));
  thread_ = std::thread([this] { Relay(); });
}

PtyRelay::~PtyRelay() {
  const char stop = 0;
  while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string PtyRelay::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

void PtyRelay::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

void PtyRelay::Note(const char* from, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  transcript_ += from;
  transcript_ += "> ";
  transcript_ += HexOf(ByteBuffer(data, data + size));
  transcript_ += '\n';
}

void PtyRelay::Relay() {
  Direction ways[2] = {{control_.MasterFd(), peer_.MasterFd(), "control", {}},
                       {peer_.MasterFd(), control_.MasterFd(), "peer", {}}};
  for (;;) {
    // A direction reads only while its far end has taken everything, which keeps the order and
    // lets the pty buffers push back on a writer that outruns the reader.
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {}, {}};
    for (int i = 0; i < 2; ++i) {
      const Direction& way = ways[i];
      fds[i + 1] = way.held.empty() ? pollfd{way.from, POLLIN, 0} : pollfd{way.to, POLLOUT, 0};
    }
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    for (int i = 0; i < 2; ++i) {
      Direction& way = ways[i];
      if (fds[i + 1].revents == 0) continue;
      if (way.held.empty()) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(way.from, chunk, sizeof chunk);
        if (n > 0) {
          Note(way.name, chunk, static_cast<std::size_t>(n));
          way.held.assign(chunk, chunk + n);
        } else if (n < 0 && errno == EIO) {
          // Nobody has the slave side open (yet, or any more): wait for the next opening.
          pollfd quiet{wake_[0], POLLIN, 0};
          if (::poll(&quiet, 1, 1) > 0) return;
        }
      }
      if (!way.held.empty()) {
        const ssize_t n = ::write(way.to, way.held.data(), way.held.size());
        if (n > 0) way.held.erase(way.held.begin(), way.held.begin() + n);
      }
    }
  }
}

termios PtyRelay::ControlLine() const {
  termios line{};
  if (::tcgetattr(control_.MasterFd(), &line) != 0) {
    throw std::runtime_error("tcgetattr on the control side failed");
  }
  return line;
}

}  // namespace tolvane::testing
