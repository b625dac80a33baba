// A point's engineering value, from the registers or bit a read returned, and back again for a
// write: type, byte order, scale and offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "poll/Config.h"

namespace tolvane::poll {

// A bool, an exact integer (std::uint64_t only for a uint64 point), or a float of the point's own
// precision (so that a float32 prints as the shortest text that reads back the same float32).
using Value = std::variant<bool, std::int64_t, std::uint64_t, float, double>;

// The value of a point whose `Width()` registers (16-bit patterns, in the order read) are given.
// Scaled values are doubles: raw / n where the scale is 1/n for a whole n (so 0.1 gives 230.1 and
// not 230.10000000000002), raw * scale otherwise; then + offset.
Value DecodeRegisters(const Point& point, std::span<const std::uint16_t> registers);

// What a write asks a point to take: a JSON boolean or number. A number keeps its text so that
// a 64-bit integer stays exact.
struct WriteValue {
  std::variant<bool, std::string> value;
};

// What goes on the line for a write: a coil's state, or the registers from the point's address.
struct Encoded {
  bool coil = false;
  std::vector<std::uint16_t> registers;
};

// The write through the point's type, order, scale and offset; nullopt with `error` saying why
// when the value does not fit (out of the type's range, between two steps of the scale, not a
// number the type holds). Nothing is ever rounded to fit.
std::optional<Encoded> EncodeWrite(const Point& point, const WriteValue& value, std::string& error);

// true or false, an integer's digits, or a float's shortest text that reads back the same
// (std::to_chars); nullopt for a value JSON cannot carry (NaN, infinities).
std::optional<std::string> ValueText(const Value& value);
// The same text appended to `out`; false (and nothing appended) for NaN and the infinities.
bool AppendValueText(std::string& out, const Value& value);
// The most bytes that text takes: 20 digits and a sign, or a double's shortest form (24).
inline constexpr std::size_t kValueTextRoom = 32;
// The same text written from `at` (kValueTextRoom bytes of room); where it ends, or nullptr (and
// nothing written) for NaN and the infinities.
char* WriteValueText(char* at, const Value& value);

}  // namespace tolvane::poll
