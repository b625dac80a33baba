// Samples of one figure (a round trip, a lateness) over a stats interval, for its percentiles:
// every sample while there are few, a uniform reservoir of them once there are many, so that a
// busy line's memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::poll {

class Samples {
 public:
  explicit Samples(std::size_t capacity = 4096) : capacity_(capacity) {}

  void Add(double value);
  // The nearest-rank percentile (p from 0 to 100) of what was added; 0 with no samples.
  double Percentile(double p);
  void Clear();
  std::size_t Seen() const { return seen_; }

 private:
  std::size_t capacity_;
  std::vector<double> kept_;
  std::size_t seen_ = 0;
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;  // a fixed seed: runs repeat
};

}  // namespace tolvane::poll
