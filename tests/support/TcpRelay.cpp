/*
 * Relays bytes between a client and an upstream server on a thread of its own. Relay alternates
 * between accepting a client and copying chunks between the two sockets until either side ends.
 * The test's thread reaches it through the atomics cutMode_ and cuts_, through the transcript
 * under mutex_, and through the wake_ pipe, where one byte ends the thread so that the destructor
 * can join it.
 */
#include "support/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/Hex.h"

namespace tolvane::testing {

namespace {

int ConnectUpstream(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Turns off the gathering of small writes, so short frames travel on without delay.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE could end the test process.
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Setting the caller's variable to -1 makes a second call harmless, and a client of -1 is what
// sends Relay back to accepting.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t upstream) : upstream_(upstream) {
  if (::pipe2(wake_, O_CLOEXEC) < 0) {
    throw std::runtime_error(std::string("TcpRelay: pipe2: ") + std::strerror(errno));
  }
  // Started last, since Relay uses the pipe at once and a failed pipe2 must not leave a running
  // thread behind.
  thread_ = std::thread([this] { Relay(); });
}

TcpRelay::~TcpRelay() {
  const char stop = 0;
  while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpRelay::CutAtNextRequest(bool reset) {
  cutMode_ = reset ? 2 : 1;
}

std::string TcpRelay::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

void TcpRelay::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

void TcpRelay::Note(const char* from, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  transcript_ += from;
  transcript_ += "> ";
  transcript_ += HexOf(ByteBuffer(data, data + size));
  transcript_ += '\n';
}

void TcpRelay::Relay() {
  int client = -1;
  int server = -1;
  for (;;) {
    if (client < 0) {
      pollfd waiting{wake_[0], POLLIN, 0};
      // The wait is short so that the wake pipe is looked at between tries even when no client
      // comes.
      const int accepted = listener_.Accept(std::chrono::milliseconds(10));
      if (::poll(&waiting, 1, 0) > 0) return;
      if (accepted < 0) continue;
      client = accepted;
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      server = ConnectUpstream(upstream_);
      if (server < 0) CloseFd(client);
      continue;
    }
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    for (int side = 1; side <= 2; ++side) {
      // Tests for any event, not just POLLIN, so that a hang-up or error also reaches recv and
      // ends the pair.
      if (fds[side].revents == 0) continue;
      std::uint8_t chunk[4096];
      ssize_t n = ::recv(side == 1 ? client : server, chunk, sizeof chunk, 0);
      // Only bytes from the client trigger a cut; server bytes still pass while one is armed.
      if (n > 0 && side == 1 && cutMode_.load() != 0) {
        Note("cut at client", chunk, static_cast<std::size_t>(n));
        // The exchange disarms the cut, so one call of CutAtNextRequest ends one connection.
        if (cutMode_.exchange(0) == 2) {
          Reset(client);
          client = -1;
        }
        ++cuts_;
        // Zero is what recv gives at the end of a stream, so the cut takes the same closing path
        // below.
        n = 0;
      }
      // Noted before it goes on: once the far side has it, a test may look at the transcript or
      // clear it, and a note made after would land in the next test step's.
      if (n > 0) Note(side == 1 ? "client" : "server", chunk, static_cast<std::size_t>(n));
      if (n <= 0 || !SendAll(side == 1 ? server : client, chunk, static_cast<std::size_t>(n))) {
        CloseFd(client);
        CloseFd(server);
        // Both sockets are closed now, so the events polled for the other side must not be used.
        break;
      }
    }
  }
  CloseFd(client);
  CloseFd(server);
}

}  // namespace tolvane::testing
