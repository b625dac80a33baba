// The system calls of the sources and the simulator, behind one seam: the kernel's own, or a
// test's that injects EINTR, EAGAIN, short writes, EIO and refusals where a pty or a loopback
// socket cannot produce them. Each behaves as its namesake: -1 with errno set when it fails.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace tolvane::posix {

class Syscalls {
 public:
  virtual ~Syscalls() = default;
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t Write(int fd, const void* bytes, std::size_t size) = 0;
  // send(2) with MSG_NOSIGNAL: a peer that has gone is a failed call, never a SIGPIPE.
  virtual ssize_t Send(int fd, const void* bytes, std::size_t size) = 0;
  // `argument` is the ioctl's third argument, nullptr for requests that take none.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int Flock(int fd, int operation) = 0;
  virtual int Tcflush(int fd, int queue) = 0;
  virtual int Socket(int domain, int type, int protocol) = 0;
  virtual int Connect(int fd, const sockaddr* address, socklen_t length) = 0;
  // setsockopt(2) of an int option.
  virtual int SetOption(int fd, int level, int name, int value) = 0;
  // The pending error of a socket (getsockopt SO_ERROR) into `error`.
  virtual int SocketError(int fd, int& error) = 0;
};

// The kernel's calls; one shared instance with no state.
Syscalls& RealSyscalls();

}  // namespace tolvane::posix
