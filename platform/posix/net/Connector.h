// A TCP connection made on the loop without ever waiting for it, as a request that completes
// later: HOST looked up on a helper thread when it is a name, then each of its addresses tried in
// turn by a non-blocking connect, all within one bound. It tells once, from a handler of the loop
// and never from inside the constructor, how it came out: the connected socket (the caller's from
// then on) or -1 and why not. Destroying it before then abandons the attempt: nothing is left
// open, watched or due, and nothing is called.
//
// Reasons: "Connection refused" and the system's other texts, "no connection within 3000 ms",
// "cannot resolve HOST: ..." or "cannot resolve HOST within 3000 ms"; where a name stands for
// several addresses, each one tried is named: "192.0.2.7:502: Connection refused; [...]...".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/Syscalls.h"
#include "platform/posix/net/NameLookup.h"
#include "platform/posix/net/SocketAddress.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::posix {

class Connector {
 public:
  using Done = std::function<void(int fd, const std::string& failure)>;

  // Starts at the loop's next turn; every socket call goes through `calls`.
  Connector(EventLoop& loop, Syscalls& calls, std::string host, std::uint16_t port,
            std::chrono::milliseconds bound, Done done);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

 private:
  void Begin();
  void LookedUp();
  void TryNext();
  void Answered();
  void Refused(const SocketAddress& address, const std::string& why);
  void TimedOut();
  // By value: the caller may destroy the connector, and a reason of its own with it.
  void Finish(int fd, std::string failure);
  // Stops watching, cancels the timers, closes the socket being tried and drops the lookup.
  void Drop();

  EventLoop& loop_;
  Syscalls& calls_;
  std::string host_;
  std::uint16_t port_;
  std::chrono::milliseconds bound_;
  Done done_;
  EventLoop::Id begin_ = 0;
  EventLoop::Id deadline_ = 0;
  std::unique_ptr<NameLookup> lookup_;
  EventLoop::Id watch_ = 0;  // of the lookup, then of the socket being tried
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  int fd_ = -1;  // the socket being tried
  std::string reasons_;
};

}  // namespace tolvane::posix
