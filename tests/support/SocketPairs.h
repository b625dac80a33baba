// Descriptors for loop tests: each one end of a socket pair (ready for writing, not for reading)
// whose far end the test writes to or closes. All are closed with the object.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace tolvane::testing {

class SocketPairs {
 public:
  SocketPairs() = default;
  ~SocketPairs() {
    for (const auto& [fd, far] : pairs_) {
      ::close(fd);
      if (far >= 0) ::close(far);
    }
  }
  SocketPairs(const SocketPairs&) = delete;
  SocketPairs& operator=(const SocketPairs&) = delete;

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
