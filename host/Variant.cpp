/*
 * Gives the text forms of the variant types: TypeName the VT_ name of a type, Format the value
 * itself, as a decimal number or a bracketed list.
 */
#include "tolvane/host/Variant.h"

namespace tolvane::host {

std::string_view TypeName(VarType type) {
  switch (type) {
    case VarType::UI1:
      return "VT_UI1";
    case VarType::I2:
      return "VT_I2";
    case VarType::I4:
      return "VT_I4";
    case VarType::Bool:
      return "VT_BOOL";
    case VarType::UI1Array:
      return "VT_ARRAY|VT_UI1";
    case VarType::I2Array:
      return "VT_ARRAY|VT_I2";
    case VarType::BoolArray:
      return "VT_ARRAY|VT_BOOL";
  }
  // Reached only by a value that matches none of the cases above.
  return "VT_EMPTY";
}

namespace {

std::string Scalar(long long value) {
  return std::to_string(value);
}

template <typename T>
std::string List(const HostArray<T>& array) {
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Commas go between elements: 1, 2, 3 gives [1,2,3] and an empty array []. No lower bound is
    // written.
    if (i > 0) out += ',';
    out += Scalar(static_cast<long long>(array.Values()[i]));
  }
  return out + ']';
}

}  // namespace

std::string Format(const Variant& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<T>) {
          return Scalar(static_cast<long long>(v));
        } else {
          return List(v);
        }
      },
      value);
}

}  // namespace tolvane::host
