// The values a name-based caller passes to the control and gets back from it: the automation types
// of the control's members, each held in its exact width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tolvane/platform/HostArray.h"

namespace tolvane::host {

// Declared types; the order matches the alternatives of Variant.
enum class VarType { UI1, I2, I4, Bool, UI1Array, I2Array, BoolArray };

using Variant = std::variant<std::uint8_t, std::int16_t, std::int32_t, bool,
                             HostArray<std::uint8_t>, HostArray<std::int16_t>, HostArray<bool>>;

constexpr VarType TypeOf(const Variant& value) {
  return static_cast<VarType>(value.index());
}
constexpr bool IsArray(VarType type) {
  return type >= VarType::UI1Array;
}

// "VT_UI1", "VT_I2", "VT_I4", "VT_BOOL", "VT_ARRAY|VT_UI1" ...
std::string_view TypeName(VarType type);

// Decimal; Booleans as 1 or 0; arrays as [v,v,...], [] when empty.
std::string Format(const Variant& value);

}  // namespace tolvane::host
