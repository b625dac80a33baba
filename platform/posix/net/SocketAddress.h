// Host names and socket addresses for the TCP port and the simulator's listener.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::posix {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int Family() const { return storage.ss_family; }
};

// The stream addresses of HOST:PORT, or none and why ("cannot resolve HOST: ...").
struct AddressList {
  std::vector<SocketAddress> list;
  std::string error;
};

// HOST:PORT when HOST is an IPv4 or IPv6 address, known at once; nullopt when HOST is a name,
// which the system's resolver must look up (see NameLookup.h). `passive` asks for addresses to
// listen on.
std::optional<AddressList> NumericAddresses(const std::string& host, std::uint16_t port,
                                            bool passive);

// The addresses of HOST:PORT through the system's resolver, however long it takes: for a
// thread of its own, never for the loop's.
AddressList LookUpAddresses(const std::string& host, std::uint16_t port, bool passive);

// The addresses of HOST:PORT, a name looked up within `bound` (a lookup still running then is
// left to finish on its own); for a caller that may wait, such as a listener being set up.
// Empty, with `error` set, when there are none.
std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, bool passive,
                                   std::chrono::milliseconds bound, std::string& error);

// "192.0.2.7:502", "[::1]:502".
std::string FormatAddress(const SocketAddress& address);

// The address a socket is bound to (getsockname); length 0 when it cannot be read.
SocketAddress LocalAddress(int fd);

}  // namespace tolvane::posix
