// Converting a caller's untyped argument to a member's declared type. A value that does not fit is
// refused with a message that names the value and the type; nothing is truncated silently.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tolvane/host/TypeLibrary.h"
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
  // What kind of mismatch, for hosts whose own errors tell them apart.
  enum class Kind {
    DoesNotFit,  // a number outside the type's range
    WrongShape,  // an array where one value is declared, or the other way round
    WrongCount,  // a call with more or fewer arguments than declared
  };
  ConversionError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind Why() const { return kind_; }

 private:
  Kind kind_;
};

// Throws ConversionError when the argument's shape or value does not fit `type`. A Boolean takes
// any integer, non-zero meaning on.
Variant Convert(const Argument& argument, VarType type);

// The typed entry points every name-based host uses, so that all refuse the same values with the
// same words, before anything reaches the control. Messages name the member's parameter:
// "SlaveAddress: 256 does not fit VT_UI1", "FC03_ReadHoldingRegister_4X takes 3 arguments, 2
// given", "CommStatus: 40000 does not fit VT_I2".
std::vector<Variant> ConvertArguments(const MethodInfo& method,
                                      std::span<const Argument> arguments);
Variant ConvertProperty(const PropertyInfo& property, const Argument& value);

}  // namespace tolvane::host
