/*
 * Keeps the served addresses sorted, so that duplicates stand side by side for the constructor's
 * check and IndexOf can use a binary search. The index is the place in the sorted list, not in the
 * order given: 9, 3, 5 puts 3 at index 0 and 9 at index 2.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "slave/Slave.h"

namespace tolvane::slave {

namespace {
constexpr unsigned kLastAddress = 247;
}  // namespace

Addresses::Addresses(std::vector<std::uint8_t> ids) : ids_(std::move(ids)) {
  if (ids_.empty()) throw std::invalid_argument("no slave address to serve");
  std::sort(ids_.begin(), ids_.end());
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    const unsigned id = ids_[i];
    if (id == kBroadcast || id > kLastAddress) {
      throw std::invalid_argument(std::to_string(id) + " is not a slave address (1 to 247)");
    }
    if (i > 0 && ids_[i - 1] == id) {
      throw std::invalid_argument("slave address " + std::to_string(id) + " given twice");
    }
  }
}

std::optional<std::size_t> Addresses::IndexOf(std::uint8_t address) const {
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), address);
  if (at == ids_.end() || *at != address) return std::nullopt;
  return static_cast<std::size_t>(at - ids_.begin());
}

}  // namespace tolvane::slave
