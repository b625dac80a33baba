// A bound on a wait, as poll(2) takes it.
#pragma once

#include <chrono>

namespace tolvane::testing {

// Whole milliseconds left until the deadline, none once it has passed.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace tolvane::testing
