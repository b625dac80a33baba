// Host names and socket addresses for the TCP port and the simulator's listener.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::posix {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int Family() const { return storage.ss_family; }
};

// The stream addresses of HOST:PORT, an IPv4 or IPv6 address at once, a name through the
// system's resolver within `bound` (a lookup still running then is left to finish on its own).
// `passive` asks for addresses to listen on. Empty, with `error` set, when there are none.
std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, bool passive,
                                   std::chrono::milliseconds bound, std::string& error);

// "192.0.2.7:502", "[::1]:502".
std::string FormatAddress(const SocketAddress& address);

// The address a socket is bound to (getsockname); length 0 when it cannot be read.
SocketAddress LocalAddress(int fd);

}  // namespace tolvane::posix
