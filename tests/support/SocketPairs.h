// Descriptors for the EventLoop contract's drivers of real loops: each is one end of a Unix
// socket pair, writable and not readable until the far end writes. The pairs close with this.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace tolvane::testing {

class SocketPairs {
 public:
  SocketPairs() = default;
  SocketPairs(const SocketPairs&) = delete;
  SocketPairs& operator=(const SocketPairs&) = delete;
  ~SocketPairs() {
    for (const auto& [fd, far] : pairs_) {
      ::close(fd);
      if (far >= 0) ::close(far);
    }
  }

  int New() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return -1;
    }
    pairs_[ends[0]] = ends[1];
    return ends[0];
  }
  void MakeReadable(int fd) {
    const char byte = 1;
    EXPECT_EQ(::write(pairs_.at(fd), &byte, 1), 1);
  }
  void Drain(int fd) {
    char chunk[256];
    while (::read(fd, chunk, sizeof chunk) > 0) {
    }
  }
  void HangUp(int fd) {
    ::close(pairs_.at(fd));
    pairs_.at(fd) = -1;
  }

 private:
  std::map<int, int> pairs_;  // descriptor given out -> its far end
};

}  // namespace tolvane::testing
