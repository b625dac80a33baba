// An array handed in by a host: its values and the index of its first element. Hosts may start an
// array at any index; the control reads from index 0, so an array that starts at 1 lacks element 0.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

template <typename T>
class HostArray {
 public:
  HostArray() = default;
  HostArray(std::initializer_list<T> values) : values_(values) {}
  explicit HostArray(std::vector<T> values, long lowerBound = 0)
      : values_(std::move(values)), lowerBound_(lowerBound) {}

  long LowerBound() const { return lowerBound_; }
  long UpperBound() const { return lowerBound_ + static_cast<long>(values_.size()) - 1; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<T>& Values() const { return values_; }

  // Element at host index `index`; outside LowerBound()..UpperBound() raises subscript out of
  // range.
  T operator()(long long index) const {
    if (index < lowerBound_ || index > UpperBound()) RaiseSubscriptOutOfRange();
    return values_[static_cast<std::size_t>(index - lowerBound_)];
  }

 private:
  std::vector<T> values_;
  long lowerBound_ = 0;
};

}  // namespace tolvane
