// The wait before the next connection attempt: from 1 s, doubling up to 60 s; back to 1 s when
// the owner says a connection was good.
#pragma once

#include <algorithm>
#include <chrono>

namespace tolvane::mqtt {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kFirst{1000};
  static constexpr Duration kLast{60000};

  // The wait before this attempt; the one after it is twice as long.
  Duration Next() {
    const Duration wait = next_;
    next_ = std::min(next_ * 2, kLast);
    return wait;
  }
  void Reset() { next_ = kFirst; }

 private:
  Duration next_ = kFirst;
};

}  // namespace tolvane::mqtt
