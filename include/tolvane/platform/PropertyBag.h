// The store in which the container keeps the control's persisted properties: a text key mapped to
// an integer. The control converts each value to its member's type itself, so a stored value that
// does not fit raises overflow where it is converted.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;

  // The value stored under key, or defaultValue when the key is absent. May raise a
  // RuntimeFailure for a stored value beyond the bag's own integer range.
  virtual std::int64_t ReadProperty(std::string_view key, std::int64_t defaultValue) = 0;
  // Stores value under key; every key written is stored, whatever its value.
  virtual void WriteProperty(std::string_view key, std::int64_t value) = 0;
};

}  // namespace tolvane
