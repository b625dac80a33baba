// Converting a caller's untyped argument to a member's declared type. A value that does not fit is
// refused with a message that names the value and the type; nothing is truncated silently.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tolvane/host/Variant.h"

namespace tolvane::host {

// One number as the caller wrote it. A bit pattern (hexadecimal) is taken at the width of the
// declared type, so 0xFFFF is -1 for VT_I2 and 65535 for VT_I4.
struct Number {
  std::int64_t value = 0;  // for a bit pattern: the pattern, never negative
  bool bitPattern = false;
  std::string text;  // as written, for messages; empty means the decimal value
};

struct NumberList {
  long lowerBound = 0;
  std::vector<Number> elements;
};

using Argument = std::variant<Number, NumberList>;

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ConversionError when the argument's shape or value does not fit `type`. A Boolean takes
// any integer, non-zero meaning on.
Variant Convert(const Argument& argument, VarType type);

}  // namespace tolvane::host
