// The system calls of the device source, behind one seam: the kernel's own, or a test's that
// injects EINTR, EAGAIN, short writes, EIO and refusals where a pty cannot produce them. Each
// behaves as its namesake: -1 with errno set when it fails.
#pragma once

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
  // `argument` is the ioctl's third argument, nullptr for requests that take none.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int Flock(int fd, int operation) = 0;
  virtual int Tcflush(int fd, int queue) = 0;
};

// The kernel's calls; one shared instance with no state.
Syscalls& RealSyscalls();

}  // namespace tolvane::posix
