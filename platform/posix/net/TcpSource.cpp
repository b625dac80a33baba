#include "platform/posix/net/TcpSource.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/net/SocketAddress.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::posix {

namespace {

using Clock = std::chrono::steady_clock;

// Keep-alive probes after 20 s of silence, every 10 s, three unanswered ones end the connection:
// a dead peer is found within 50 s of the last byte. Data it never acknowledges ends it after
// a minute.
constexpr int kKeepIdleSeconds = 20;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 60'000;

void SetOption(int fd, int level, int name, int value) {
  // Best effort: a socket that keeps its defaults still works.
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// Connects `fd` to `address` by the deadline; 0, or the errno that says why not.
int Connect(int fd, const SocketAddress& address, Clock::time_point deadline) {
  if (::connect(fd, address.Get(), address.length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

int TcpSource::Open(const std::string&, const port::LineSettings&) {
  const auto deadline = Clock::now() + spec_.connectTimeout;
  const auto unavailable = [this](const std::string& why) {
    throw RuntimeFailure(kDeviceNotAvailable, "Device not available: " + Name() + ": " + why);
  };
  std::string error;
  const auto addresses = Resolve(spec_.host, spec_.port, false, spec_.connectTimeout, error);
  if (addresses.empty()) unavailable(error);

  std::string reasons;
  for (const SocketAddress& address : addresses) {
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int failed = fd < 0 ? errno : Connect(fd, address, deadline);
    if (failed == 0) {
      SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
      SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
      SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
      SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
      SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
      SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
      stream_ = Stream(calls_, fd, Stream::Kind::Socket);
      return fd;
    }
    if (fd >= 0) ::close(fd);
    const std::string why =
        failed == ETIMEDOUT
            ? "no connection within " + std::to_string(spec_.connectTimeout.count()) + " ms"
            : std::strerror(failed);
    // A name may stand for several addresses; then each one tried is named.
    if (!reasons.empty()) reasons += "; ";
    reasons += addresses.size() > 1 ? FormatAddress(address) + ": " + why : why;
    if (Clock::now() >= deadline) break;
  }
  unavailable(reasons);
  return -1;  // not reached
}

void TcpSource::Close() noexcept {
  if (stream_.Fd() < 0) return;
  calls_.Close(stream_.Fd());
  stream_ = Stream();
}

port::Link TcpSource::Read(ByteBuffer& data, std::vector<std::int16_t>&, bool toEnd) {
  const auto read = stream_.Read(toEnd, [&data](const std::uint8_t* chunk, std::size_t size) {
    data.insert(data.end(), chunk, chunk + size);
  });
  // Closed by the peer, or reset, timed out, unreachable.
  return read.Gone() ? port::Link::Gone : port::Link::Up;
}

std::optional<std::size_t> TcpSource::Write(const std::uint8_t* bytes, std::size_t size) {
  const auto written = stream_.Write(bytes, size);
  if (written.Gone()) return std::nullopt;
  return written.bytes;
}

}  // namespace tolvane::posix
