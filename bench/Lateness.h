// A distribution of short durations (timer lateness, gaps): count, mean, extremes and
// percentiles, kept in microsecond bins so that adding a sample costs no allocation.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace tolvane::bench {

class Durations {
 public:
  void Add(std::chrono::nanoseconds sample) {
    const double micros = static_cast<double>(sample.count()) / 1000.0;
    ++count_;
    sum_ += micros;
    min_ = count_ == 1 ? micros : std::min(min_, micros);
    max_ = count_ == 1 ? micros : std::max(max_, micros);
    const auto bin = static_cast<std::size_t>(std::clamp(micros, 0.0, double(kBins - 1)));
    ++bins_[bin];
  }
  void Add(const Durations& other) {
    if (other.count_ == 0) return;
    min_ = count_ == 0 ? other.min_ : std::min(min_, other.min_);
    max_ = count_ == 0 ? other.max_ : std::max(max_, other.max_);
    count_ += other.count_;
    sum_ += other.sum_;
    for (std::size_t i = 0; i < kBins; ++i) bins_[i] += other.bins_[i];
  }

  std::uint64_t Count() const { return count_; }
  // In microseconds; 0 when empty.
  double Mean() const { return count_ ? sum_ / static_cast<double>(count_) : 0; }
  double Min() const { return min_; }
  double Max() const { return max_; }
  // The upper edge of the bin that holds the given fraction of the samples (1 us bins; the last
  // bin holds everything from 20 ms on).
  double Percentile(double fraction) const {
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(count_));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
      seen += bins_[i];
      if (seen > wanted) return static_cast<double>(i + 1);
    }
    return max_;
  }

 private:
  static constexpr std::size_t kBins = 20001;
  std::uint64_t count_ = 0;
  double sum_ = 0, min_ = 0, max_ = 0;
  std::array<std::uint32_t, kBins> bins_{};
};

}  // namespace tolvane::bench
