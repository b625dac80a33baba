#include "platform/posix/net/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane::posix {

namespace {

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::vector<SocketAddress> addresses;
};

int GetAddresses(const std::string& host, const std::string& service, int flags,
                 std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (status != 0) return status;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(list);
  return 0;
}

}  // namespace

std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, bool passive,
                                   std::chrono::milliseconds bound, std::string& error) {
  const std::string service = std::to_string(port);
  const int flags = passive ? AI_PASSIVE : 0;
  std::vector<SocketAddress> addresses;
  int status = GetAddresses(host, service, flags | AI_NUMERICHOST, addresses);
  if (status == EAI_NONAME) {
    // A name: the resolver may take long, so it runs on a thread of its own, waited for no
    // longer than the bound; the state is shared so that a late answer has somewhere to go.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service, flags] {
      std::vector<SocketAddress> found;
      const int result = GetAddresses(host, service, flags, found);
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->status = result;
      lookup->addresses = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, bound, [&] { return lookup->finished; })) {
      error = "cannot resolve " + host + " within " + std::to_string(bound.count()) + " ms";
      return {};
    }
    status = lookup->status;
    addresses = std::move(lookup->addresses);
  }
  if (status != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(status);
    return {};
  }
  if (addresses.empty()) error = "cannot resolve " + host + ": no stream address";
  return addresses;
}

std::string FormatAddress(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.Family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

SocketAddress LocalAddress(int fd) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    address.length = 0;
  }
  return address;
}

}  // namespace tolvane::posix
