/*
 * Opens a non-blocking listening socket and hands one accepted connection at a time to server_.
 * The loop's watch on the listener leads to Accept, which removes that watch; when server_ reports
 * the line gone, Ended closes the connection and sets the watch again. A watch_ of 0 therefore
 * means a connection is being served.
 */
#include "slave/TcpSlave.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/net/SocketAddress.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/SerialComponent.h"

namespace tolvane::slave {

namespace {

constexpr std::chrono::seconds kResolveBound{10};

}  // namespace

TcpSlave::TcpSlave(EventLoop& loop, const std::string& host, std::uint16_t port, Addresses ids,
                   FaultOptions faults, TcpFraming framing, posix::Syscalls& calls)
    : loop_(loop), framing_(framing), server_(loop, std::move(ids), faults, calls) {
  const std::string asked =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string error;
  const auto addresses = posix::Resolve(host, port, true, kResolveBound, error);
  // The first address that can be bound and listened on wins. Otherwise error keeps the last
  // reason, or what Resolve left there when the list is empty.
  for (const auto& address : addresses) {
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, address.Get(), address.length) == 0 && ::listen(fd, 16) == 0) {
      listener_ = fd;
      break;
    }
    // Read errno before close, which may overwrite it.
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  if (listener_ < 0) {
    throw RuntimeFailure(kDeviceNotAvailable, "cannot listen on " + asked + ": " + error);
  }
  // Asked of the socket itself, so port 0 shows the port the system picked.
  address_ = posix::FormatAddress(posix::LocalAddress(listener_));
  server_.OnLineGone([this](const std::string&) { Ended(); });
  watch_ = loop_.Watch(listener_, EventLoop::kReadable, [this](unsigned) { Accept(); });
}

TcpSlave::~TcpSlave() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  // Cleared first, so that tearing down cannot call Ended on a half-destroyed object.
  server_.OnLineGone({});
  if (connection_ >= 0) ::close(connection_);
  ::close(listener_);
}

void TcpSlave::Accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;  // gone again before it was taken, or interrupted: the poll says again
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a reply goes out at once
  // Without this a second client would overwrite connection_ and the first descriptor would be
  // lost.
  loop_.Unwatch(watch_);
  watch_ = 0;
  connection_ = fd;
  server_.Serve(
      {fd, kTcpSilence, false, posix::Stream::Kind::Socket, framing_ == TcpFraming::Rfc2217});
}

void TcpSlave::Ended() {
  ::close(connection_);
  connection_ = -1;
  watch_ = loop_.Watch(listener_, EventLoop::kReadable, [this](unsigned) { Accept(); });
}

}  // namespace tolvane::slave
