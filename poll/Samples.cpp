/*
 * Keeps the first capacity_ samples as they come, then overwrites kept ones at random; Percentile
 * reorders kept_ in place, which Add tolerates because its slots are random.
 */
#include "poll/Samples.h"

#include <algorithm>
#include <cmath>

namespace tolvane::poll {

void Samples::Add(double value) {
  ++seen_;
  if (kept_.size() < capacity_) {
    kept_.push_back(value);
    return;
  }
  // Reservoir sampling: the new sample replaces a kept one with probability capacity / seen.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  const std::size_t slot = static_cast<std::size_t>(state_ % seen_);
  if (slot < capacity_) kept_[slot] = value;
}

double Samples::Percentile(double p) {
  if (kept_.empty()) return 0;
  // Ranks count from 1: with 10 samples, p 95 gives ceil(9.5) = 10, the largest, and p 0 is raised
  // to rank 1.
  const auto rank = static_cast<std::size_t>(
      std::max(1.0, std::ceil(p / 100 * static_cast<double>(kept_.size()))));
  auto nth = kept_.begin() + static_cast<std::ptrdiff_t>(std::min(rank, kept_.size()) - 1);
  std::nth_element(kept_.begin(), nth, kept_.end());
  return *nth;
}

void Samples::Clear() {
  kept_.clear();
  seen_ = 0;
}

}  // namespace tolvane::poll
