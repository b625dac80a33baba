// The kernel's system calls with the faults a test plans for the next ones, for what a pty or a
// loopback socket cannot make: interrupted and refused calls, short writes, I/O errors, marked
// bytes, the driver's error counters and connections that fail. Everything not planned reaches
// the kernel.
#pragma once

#include <linux/serial.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/posix/Syscalls.h"
#include "platform/posix/serial/Termios2.h"
#include "tolvane/platform/Checked.h"

namespace tolvane::testing {

class FaultySyscalls : public posix::Syscalls {
 public:
  enum class Call {
    Open,
    Close,
    Read,
    Write,
    Send,
    Ioctl,
    Flock,
    Tcflush,
    Socket,
    Connect,
    SetOption,
    SocketError
  };
  // The ioctl requests of the device source, by what they do.
  enum class Request {
    GetLine,
    SetLine,
    GetSerial,
    SetSerial,
    Counters,
    Exclusive,
    NotExclusive,
    GetRs485,
    SetRs485,
    DropModemLines
  };

  // The next call of `call` (or ioctl of `request`) fails with errno `error` and reaches nothing.
  void FailNext(Call call, int error) { callFaults_[call].push_back(error); }
  void FailNext(Request request, int error) { requestFaults_[request].push_back(error); }
  // Each write or send passes at most this many bytes on; 0 passes any number.
  void WriteLimit(std::size_t bytes) { writeLimit_ = bytes; }
  // The next read takes what the kernel has and gives these bytes instead.
  void NextReadGives(ByteBuffer bytes) { nextRead_ = std::move(bytes); }
  // The next SocketError finds `error` pending on the socket, as a connect the network refused.
  void NextSocketError(int error) { socketError_ = error; }
  // What the driver's error counters say from now on; nullopt leaves the answer to the kernel.
  void Counters(std::optional<posix::LineCounters> counters) { counters_ = counters; }

  // From now on the driver has an RS-485 mode, set to `current`: its requests reach it instead of
  // the kernel, and every setting given is kept in rs485Given. nullopt leaves them to the kernel.
  void Rs485Driver(std::optional<serial_rs485> current) { rs485_ = current; }

  // The ioctl requests made, in order (others than the source's are not listed).
  std::vector<Request> requests;
  std::vector<serial_rs485> rs485Given;
  // Descriptors opened through the shim and not closed yet, and the flags of every opening.
  std::set<int> open;
  std::vector<int> openFlags;
  int locks = 0;  // advisory locks asked for
  int reads = 0;
  int writes = 0;  // writes and sends

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buffer, std::size_t size) override;
  ssize_t Write(int fd, const void* bytes, std::size_t size) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  int Flock(int fd, int operation) override;
  int Tcflush(int fd, int queue) override;
  ssize_t Send(int fd, const void* bytes, std::size_t size) override;
  int Socket(int domain, int type, int protocol) override;
  int Connect(int fd, const sockaddr* address, socklen_t length) override;
  int SetOption(int fd, int level, int name, int value) override;
  int SocketError(int fd, int& error) override;

 private:
  // Whether a fault is planned for `call`; sets errno to it.
  bool Faulted(Call call);

  std::map<Call, std::vector<int>> callFaults_;
  std::map<Request, std::vector<int>> requestFaults_;
  std::size_t writeLimit_ = 0;
  std::optional<ByteBuffer> nextRead_;
  std::optional<int> socketError_;
  std::optional<posix::LineCounters> counters_;
  std::optional<serial_rs485> rs485_;
};

}  // namespace tolvane::testing
