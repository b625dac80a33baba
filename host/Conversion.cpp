/*
 * Turns the numbers of a statement into the Variants that a property or a method parameter takes,
 * or throws a ConversionError saying why not. ConvertArguments and ConvertProperty both go through
 * Convert, which picks the element type from the VarType; Element and Elements then check the
 * range through Fit. An error starts with the bare value and gains the parameter or property name
 * on its way out, so callers of Convert itself can put their own label in front.
 */
#include "tolvane/host/Conversion.h"

#include <limits>
#include <utility>

namespace tolvane::host {

namespace {

// Prefers the number's own text, so an error quotes that spelling; without one the value is shown
// in decimal.
std::string Shown(const Number& n) {
  return n.text.empty() ? std::to_string(n.value) : n.text;
}

[[noreturn]] void DoesNotFit(const Number& n, VarType type) {
  throw ConversionError(ConversionError::Kind::DoesNotFit,
                        Shown(n) + " does not fit " + std::string(TypeName(type)));
}

// The same error with the name of what was converted in front.
[[noreturn]] void Named(std::string_view name, const ConversionError& error) {
  // Why() is passed on unchanged, so a caller can still tell the kinds of failure apart.
  throw ConversionError(error.Why(), std::string(name) + ": " + error.what());
}

// The value of `n` as an integer of `bits` bits, signed or not; throws when it does not fit.
std::int64_t Fit(const Number& n, VarType type, int bits, bool isSigned) {
  // A bit pattern is judged by its width, not its sign: 0xFFFF fits a signed 16-bit type and gives
  // 65535 - 65536 = -1, while the plain number 65535 is refused there because the highest is
  // 32767.
  if (n.bitPattern) {
    const auto pattern = static_cast<std::uint64_t>(n.value);
    if (bits < 64 && pattern >> bits != 0) DoesNotFit(n, type);
    if (isSigned && bits < 64 && (pattern >> (bits - 1)) != 0) {
      return static_cast<std::int64_t>(pattern) - (std::int64_t{1} << bits);
    }
    return static_cast<std::int64_t>(pattern);
  }
  const std::int64_t low = isSigned ? -(std::int64_t{1} << (bits - 1)) : 0;
  const std::int64_t high =
      isSigned ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
  if (n.value < low || n.value > high) DoesNotFit(n, type);
  return n.value;
}

template <typename T>
T Element(const Number& n, VarType type) {
  if constexpr (std::is_same_v<T, bool>) {
    // A boolean has no range to miss: 2 and -1 both become true.
    return n.value != 0;
  } else {
    // digits leaves out the sign bit, so int16_t gives 15 + 1 = 16.
    constexpr int bits =
        std::numeric_limits<T>::digits + (std::numeric_limits<T>::is_signed ? 1 : 0);
    return static_cast<T>(Fit(n, type, bits, std::numeric_limits<T>::is_signed));
  }
}

template <typename T>
HostArray<T> Elements(const NumberList& list, VarType type) {
  std::vector<T> values;
  values.reserve(list.elements.size());
  for (const Number& n : list.elements) values.push_back(Element<T>(n, type));
  return HostArray<T>(std::move(values), list.lowerBound);
}

}  // namespace

Variant Convert(const Argument& argument, VarType type) {
  if (const auto* list = std::get_if<NumberList>(&argument)) {
    switch (type) {
      case VarType::UI1Array:
        return Elements<std::uint8_t>(*list, type);
      case VarType::I2Array:
        return Elements<std::int16_t>(*list, type);
      case VarType::BoolArray:
        return Elements<bool>(*list, type);
      default:
        throw ConversionError(ConversionError::Kind::WrongShape,
                              "an array does not fit " + std::string(TypeName(type)));
    }
  }
  const Number& n = std::get<Number>(argument);
  switch (type) {
    case VarType::UI1:
      return Element<std::uint8_t>(n, type);
    case VarType::I2:
      return Element<std::int16_t>(n, type);
    case VarType::I4:
      return Element<std::int32_t>(n, type);
    case VarType::Bool:
      return Element<bool>(n, type);
    default:
      throw ConversionError(
          ConversionError::Kind::WrongShape,
          Shown(n) + " is not an array, " + std::string(TypeName(type)) + " expected");
  }
}

std::vector<Variant> ConvertArguments(const MethodInfo& method,
                                      std::span<const Argument> arguments) {
  const auto& params = method.params;
  // Checked first because the loop below indexes both lists by the same i.
  if (arguments.size() != params.size()) {
    throw ConversionError(ConversionError::Kind::WrongCount,
                          std::string(method.name) + " takes " + std::to_string(params.size()) +
                              " argument" + (params.size() == 1 ? "" : "s") + ", " +
                              std::to_string(arguments.size()) + " given");
  }
  std::vector<Variant> converted;
  converted.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    try {
      converted.push_back(Convert(arguments[i], params[i].type));
    } catch (const ConversionError& error) {
      // Named does not return, so the first bad argument ends the conversion and no shortened list
      // gets out.
      Named(params[i].name, error);
    }
  }
  return converted;
}

Variant ConvertProperty(const PropertyInfo& property, const Argument& value) {
  try {
    return Convert(value, property.type);
  } catch (const ConversionError& error) {
    Named(property.name, error);
  }
}

}  // namespace tolvane::host
