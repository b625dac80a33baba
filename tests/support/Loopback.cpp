#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvane::testing {

namespace {

[[noreturn]] void Fail(const char* call) {
  throw std::runtime_error(std::string("loopback: ") + call + ": " + std::strerror(errno));
}

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out again on each pass, so a signal does not restart the full wait.
    // The cast truncates toward zero: 0.2 ms past the deadline counts as 0 and still polls once. A
    // negative timeout must not reach poll, which would wait without end.
    if (left.count() < 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) Fail("bind");
  if (::listen(fd_, backlog) != 0) Fail("listen");
  // The port was left 0, so bind let the kernel choose a free one; this call fetches it.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) Fail("getsockname");
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  Close();
}

std::string LoopbackListener::Spec() const {
  return "tcp://127.0.0.1:" + std::to_string(port_);
}

int LoopbackListener::Accept(std::chrono::milliseconds bound) {
  // poll ignores a negative descriptor and would sleep out the whole bound, so a closed listener
  // returns at once.
  if (fd_ < 0 || !WaitReadable(fd_, std::chrono::steady_clock::now() + bound)) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LoopbackConnection::LoopbackConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    Fail("connect");
  }
}

LoopbackConnection::~LoopbackConnection() {
  ::close(fd_);
}

ByteBuffer ReadFrom(int fd, std::size_t count, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ByteBuffer got;
  while (got.size() < count && WaitReadable(fd, deadline)) {
    std::uint8_t chunk[65536];
    // Asking for no more than is still missing leaves later bytes in the socket for the next call.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

void WriteTo(int fd, const ByteBuffer& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_NOSIGNAL a closed peer shows up as EPIPE and an exception, not as a SIGPIPE that
    // ends the test.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("send");
    sent += static_cast<std::size_t>(n);
  }
}

void Reset(int fd) {
  // Lingering switched on with a time of 0 makes close drop unsent data and send RST.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace tolvane::testing
