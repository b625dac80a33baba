// What the tests of a serial port on a pty share: the epoll loop, the pty made by the test (its
// master is the far end), the notices a port raised, and running the loop until a condition holds
// or what the port wrote has reached the far end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/Pty.h"
#include "tolvane/platform/port/SerialPort.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::testing {

struct PtyPortFixture : ::testing::Test {
  posix::EpollLoop loop;
  Pty line;
  std::vector<std::int16_t> events;         // CommEvent of every notice, in order
  std::vector<std::size_t> waitingAtEvent;  // the bytes waiting at each

  // Records the port's notices in `events`.
  void Record(port::SerialPort& port) {
    port.OnComm([this, raw = &port] {
      events.push_back(raw->CommEvent());
      waitingAtEvent.push_back(raw->InBufferCount());
    });
  }
  bool RunUntil(const std::function<bool()>& condition) {
    return loop.RunUntil(condition, loop.Now() + std::chrono::seconds(5));
  }
  // Runs the loop while collecting what reaches the far end, until `count` bytes have.
  ByteBuffer RunAndCollect(std::size_t count) {
    ByteBuffer got;
    RunUntil([&] {
      const auto part = line.Read(count - got.size(), std::chrono::milliseconds(0));
      got.insert(got.end(), part.begin(), part.end());
      return got.size() >= count;
    });
    return got;
  }
};

}  // namespace tolvane::testing
