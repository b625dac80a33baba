/*
 * Forwards the Syscalls seam to the kernel and hands back results and errno as they come. Nothing
 * is retried here: an EINTR reaches the caller, and it is Stream that repeats an interrupted read
 * or write.
 */
#include "platform/posix/Syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tolvane::posix {

namespace {

class KernelCalls final : public Syscalls {
 public:
  // No mode is passed on, so `flags` must not ask for a file to be created.
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Close(int fd) override { return ::close(fd); }
  ssize_t Read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t Write(int fd, const void* bytes, std::size_t size) override {
    return ::write(fd, bytes, size);
  }
  ssize_t Send(int fd, const void* bytes, std::size_t size) override {
    return ::send(fd, bytes, size, MSG_NOSIGNAL);
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  int Flock(int fd, int operation) override { return ::flock(fd, operation); }
  int Tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
  int Socket(int domain, int type, int protocol) override {
    return ::socket(domain, type, protocol);
  }
  int Connect(int fd, const sockaddr* address, socklen_t length) override {
    return ::connect(fd, address, length);
  }
  int SetOption(int fd, int level, int name, int value) override {
    return ::setsockopt(fd, level, name, &value, sizeof value);
  }
  int SocketError(int fd, int& error) override {
    socklen_t length = sizeof error;
    // The return value tells whether the query worked; the socket's own error lands in `error`,
    // and reading it clears it.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  }
};

}  // namespace

Syscalls& RealSyscalls() {
  // Built on first use, so it is ready even for a call made during static initialization.
  static KernelCalls calls;
  return calls;
}

}  // namespace tolvane::posix
