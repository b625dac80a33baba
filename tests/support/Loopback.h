// TCP on the loopback interface for tests: a listener on a free port of 127.0.0.1, the far end of
// a TCP port under test, and bounded reads and writes on the connections it accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tolvane/platform/Checked.h"

namespace tolvane::testing {

class LoopbackListener {
 public:
  // Throws std::runtime_error naming the failed call.
  explicit LoopbackListener(int backlog = 8);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // tcp://127.0.0.1:PORT
  std::string Spec() const;
  // The next connection (blocking descriptor, owned by the caller); -1 if none came within the
  // bound.
  int Accept(std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Stops listening: connections to the port are refused from now on.
  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A connection of the test's own to a listener on 127.0.0.1, made at once (the kernel completes
// it before any accept) and closed with this. Taking the one place in the queue of a listener
// made with backlog 0 leaves it a black hole: a connect to it is never answered.
class LoopbackConnection {
 public:
  // Throws std::runtime_error naming the failed call.
  explicit LoopbackConnection(std::uint16_t port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

 private:
  int fd_ = -1;
};

// Up to `count` bytes from `fd`, reading until that many came, the stream ended or the bound
// passed.
ByteBuffer ReadFrom(int fd, std::size_t count,
                    std::chrono::milliseconds bound = std::chrono::seconds(5));
void WriteTo(int fd, const ByteBuffer& bytes);
// Closes `fd` with a reset instead of an orderly end.
void Reset(int fd);

}  // namespace tolvane::testing
