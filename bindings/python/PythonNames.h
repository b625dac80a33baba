// How the module spells the type library's names where Python's conventions differ: one place
// for the module and the typing stub that describes it.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tolvane::python {

// A status code's constant: "GoodReply" is STATUS_GOOD_REPLY.
inline std::string StatusConstant(std::string_view name) {
  std::string out = "STATUS";
  for (const char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace tolvane::python
