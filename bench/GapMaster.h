// The least a master can do on a paced line, to tell what the pty hop costs: write a read of ten
// registers, read the 25-byte reply, sleep to exactly the frame gap after the read that ended it
// (an absolute sleep with 1 ns timer slack), write the next. It runs on a thread of its own so
// that its timer slack stays its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/Lateness.h"

namespace tolvane::bench {

struct GapMasterRun {
  long transactions = 0;
  long failed = 0;  // no whole reply within a second
  double wall = 0;  // seconds for the counted transactions
  Durations gaps;   // from the read that ended each reply to the next write
};

namespace gap_master {

using Clock = std::chrono::steady_clock;

inline bool ReadReply(int fd, std::size_t length) {
  std::uint8_t buffer[256];
  std::size_t got = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (got < length) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd polled{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&polled, 1, static_cast<int>(left) + 1) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

inline void SleepUntil(Clock::time_point due) {
  const auto since = due.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec at{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

inline void Run(const std::string& path, std::chrono::microseconds gap, long warmUp, long count,
                GapMasterRun& run) {
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (fd < 0 || ::tcgetattr(fd, &raw) != 0) {
    run.failed = count;
    if (fd >= 0) ::close(fd);
    return;
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(fd, TCSANOW, &raw);
  ::tcflush(fd, TCIOFLUSH);
  static constexpr std::uint8_t kQuery[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
  constexpr std::size_t kReplyLength = 5 + 2 * 10;
  // Counted from the end of the last uncounted reply to the end of the last one: whole cycles.
  Clock::time_point start{};
  Clock::time_point lastByte{};
  bool replied = false;
  for (long i = 0; i < warmUp + count; ++i) {
    if (replied) {
      SleepUntil(lastByte + gap);
      if (i >= warmUp) run.gaps.Add(Clock::now() - lastByte);
    }
    if (::write(fd, kQuery, sizeof kQuery) != static_cast<ssize_t>(sizeof kQuery) ||
        !ReadReply(fd, kReplyLength)) {
      if (i >= warmUp) ++run.failed;
      replied = false;
      ::tcflush(fd, TCIFLUSH);
      continue;
    }
    lastByte = Clock::now();
    replied = true;
    if (i + 1 == warmUp) start = lastByte;
    if (i >= warmUp) ++run.transactions;
  }
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
}

}  // namespace gap_master

// `count` reads after `warmUp` (at least 1) uncounted ones, keeping `gap` before each query.
inline GapMasterRun RunGapMaster(const std::string& path, std::chrono::microseconds gap,
                                 long warmUp, long count) {
  GapMasterRun run;
  std::thread thread([&] { gap_master::Run(path, gap, warmUp, count, run); });
  thread.join();
  return run;
}

}  // namespace tolvane::bench
