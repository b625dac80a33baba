// Byte buffers written the way frames are read on a line analyser: "01 03 00 0A".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tolvane/platform/Checked.h"

namespace tolvane::testing {

// Pairs of hexadecimal digits, spaces anywhere between them; throws std::invalid_argument on
// anything else, so a typo in a table fails loudly instead of shortening a frame.
inline ByteBuffer Hex(std::string_view text) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not a hex digit in \"" + std::string(text) + "\"");
  };
  ByteBuffer bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size())
      throw std::invalid_argument("odd digit in \"" + std::string(text) + "\"");
    bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return bytes;
}

// The reverse, for readable failure messages: "01 03 00 0A".
inline std::string HexOf(const ByteBuffer& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// A test name from a frame's bytes: "01_03_00_0A".
inline std::string NameOf(std::string_view hex) {
  std::string name;
  for (char c : hex) name += (c == ' ') ? '_' : c;
  return name;
}

}  // namespace tolvane::testing
