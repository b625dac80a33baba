#include "platform/posix/net/TcpSource.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

namespace tolvane::posix {

namespace {

// Keep-alive probes after 20 s of silence, every 10 s, three unanswered ones end the connection:
// a dead peer is found within 50 s of the last byte. Data it never acknowledges ends it after
// a minute.
constexpr int kKeepIdleSeconds = 20;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 60'000;

}  // namespace

int TcpSource::Open(const std::string&, const port::LineSettings&, EventLoop& loop, LineUp up) {
  connecting_ = std::make_unique<Connector>(
      loop, calls_, spec_.host, spec_.port, spec_.connectTimeout,
      [this, up = std::move(up)](int fd, const std::string& failure) {
        connecting_.reset();
        if (fd >= 0) {
          // Best effort: a socket that keeps its defaults still works.
          calls_.SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
          calls_.SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
          calls_.SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
          calls_.SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
          calls_.SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
          calls_.SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
          stream_ = Stream(calls_, fd, Stream::Kind::Socket);
        }
        up(fd, failure);
      });
  return port::kComingUp;
}

void TcpSource::Close() noexcept {
  connecting_.reset();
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
