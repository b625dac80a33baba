/*
 * Turns a host and port into socket addresses through getaddrinfo, and addresses back into text.
 * NumericAddresses and LookUpAddresses share GetAddresses and differ in one flag, which decides
 * whether names may be looked up. Resolve joins the two for a caller that can block: the numeric
 * form first, then, for a name, a NameLookup thread waited on with poll.
 */
#include "platform/posix/net/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/net/NameLookup.h"

namespace tolvane::posix {

namespace {

// The resolver's status, and what it found or why it found nothing.
int GetAddresses(const std::string& host, std::uint16_t port, int flags, AddressList& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type, and a connector
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (status != 0) {
    found.error = "cannot resolve " + host + ": " + ::gai_strerror(status);
    return status;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    found.list.push_back(address);
  }
  ::freeaddrinfo(list);
  if (found.list.empty()) found.error = "cannot resolve " + host + ": no stream address";
  return 0;
}

// Whether `fd` turns readable within `bound`.
bool WaitReadable(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Recomputed after an interruption, so signals do not stretch the bound. Rounded up because
    // poll counts whole milliseconds: with 0.4 ms left it waits 1, where truncation would give 0
    // and end the wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::optional<AddressList> NumericAddresses(const std::string& host, std::uint16_t port,
                                            bool passive) {
  AddressList found;
  const int status = GetAddresses(host, port, AI_NUMERICHOST | (passive ? AI_PASSIVE : 0), found);
  // Under AI_NUMERICHOST this status means the text is not an address; another failure is returned
  // as an empty list with its error, so callers do not go on to a lookup.
  if (status == EAI_NONAME) return std::nullopt;  // a name
  return found;
}

AddressList LookUpAddresses(const std::string& host, std::uint16_t port, bool passive) {
  AddressList found;
  GetAddresses(host, port, passive ? AI_PASSIVE : 0, found);
  return found;
}

std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, bool passive,
                                   std::chrono::milliseconds bound, std::string& error) {
  std::optional<AddressList> found = NumericAddresses(host, port, passive);
  if (!found) {
    const NameLookup lookup(host, port, passive);
    if (!WaitReadable(lookup.Fd(), bound)) {
      error = "cannot resolve " + host + " within " + std::to_string(bound.count()) + " ms";
      return {};
    }
    found = lookup.Result();
  }
  // Empty on success, which clears a text the caller had left in error.
  error = found->error;
  return std::move(found->list);
}

std::string FormatAddress(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.Family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    // The port is stored in network byte order: without ntohs, 502 would read as 62977 on a
    // little-endian machine.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

SocketAddress LocalAddress(int fd) {
  SocketAddress address;
  // getsockname takes length as the room available and overwrites it with the address's size.
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    address.length = 0;
  }
  return address;
}

}  // namespace tolvane::posix
