/*
 * Turns the registers of a read into a typed value, turns a requested value into the registers or
 * coil state of a write, and prints values as text. Decoding joins the words into one 64-bit
 * pattern, cuts it to the point's type and then scales it. Encoding runs the other way: it parses
 * the text, undoes offset and scale, checks the type's range and splits the pattern into words in
 * the point's byte order. An unscaled integer written as plain digits stays an integer throughout,
 * so 64-bit values keep their last digits. The functions share no state between calls.
 */
#include "poll/PointValue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tolvane::poll {

namespace {

// The value's bytes from the registers' bytes as they came, or back: each order's rearrangement
// is its own inverse.
void Rearrange(std::span<std::uint8_t> bytes, ByteOrder order) {
  // Two words swap places and four are reversed end to end, ABCDEFGH becoming GHEFCDAB; a single
  // word stays put. For kDCBA the next step also swaps the bytes inside each word, which reverses
  // the value as a whole.
  if (order == ByteOrder::kCDAB || order == ByteOrder::kDCBA) {
    const std::size_t words = bytes.size() / 2;
    for (std::size_t i = 0; i < words / 2; ++i) {
      std::swap(bytes[2 * i], bytes[2 * (words - 1 - i)]);
      std::swap(bytes[2 * i + 1], bytes[2 * (words - 1 - i) + 1]);
    }
  }
  if (order == ByteOrder::kBADC || order == ByteOrder::kDCBA) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
}

// The n of a scale 1/n, or 0 when the scale is no such fraction. Dividing by n rounds once, where
// multiplying by the inexact 1/n would round twice.
double Reciprocal(double scale) {
  if (std::abs(scale) >= 1) return 0;
  const double n = 1 / scale;
  // 0.1 gives 10, while 0.3, whose inverse is 3.33, gives 0. A scale of 0 gives infinity, which
  // equals its own rounding, so it is the upper bound that turns it away.
  return n == std::round(n) && std::abs(n) < 9e15 ? n : 0;
}

double Scaled(double raw, const Point& point) {
  const double n = Reciprocal(point.scale);
  return (n != 0 ? raw / n : raw * point.scale) + point.offset;
}

// The raw value a scaled value stands for.
double Unscaled(double value, const Point& point) {
  // Takes the offset off before undoing the scale, the reverse of Scaled: with scale 0.1 and
  // offset -40, 21.5 becomes 61.5 * 10 = 615.
  const double n = Reciprocal(point.scale);
  return n != 0 ? (value - point.offset) * n : (value - point.offset) / point.scale;
}

// The type returned picks the variant's alternative, so an unscaled float stays a float and prints
// as one. A scaled value is a double whatever the raw type, and integers beyond 2^53 may lose
// their low digits there.
template <typename T>
Value Typed(T raw, const Point& point) {
  if (point.Unscaled()) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      return raw;
    } else if constexpr (std::is_signed_v<T> || sizeof(T) < 8) {
      // Only a uint64 needs the unsigned kind; narrower ones are plain integers.
      return static_cast<std::int64_t>(raw);
    } else {
      return static_cast<std::uint64_t>(raw);
    }
  }
  return Scaled(static_cast<double>(raw), point);
}

// Long double, because 2^64 - 1, the largest uint64, needs a 64-bit mantissa; a plain double would
// round it up to 2^64.
struct Range {
  long double min;
  long double max;
};

Range RangeOf(ValueType type) {
  switch (type) {
    case ValueType::kInt16:
      return {-32768.0L, 32767.0L};
    case ValueType::kUint16:
      return {0, 65535.0L};
    case ValueType::kInt32:
      return {-2147483648.0L, 2147483647.0L};
    case ValueType::kUint32:
      return {0, 4294967295.0L};
    case ValueType::kInt64:
      return {-9223372036854775808.0L, 9223372036854775807.0L};
    case ValueType::kUint64:
      return {0, 18446744073709551615.0L};
    // EncodeWrite finishes bools and floats before it asks for a range, so it does not rely on
    // these limits.
    default:
      return {0, 1};
  }
}

bool IsSigned(ValueType type) {
  return type == ValueType::kInt16 || type == ValueType::kInt32 || type == ValueType::kInt64;
}

std::string RangeText(ValueType type) {
  const Range range = RangeOf(type);
  // Going through integer types prints the limits without decimals. The uint64 maximum needs the
  // unsigned one, as a long long cannot hold it.
  const auto digits = [](long double v) {
    return v < 0 ? std::to_string(static_cast<long long>(v))
                 : std::to_string(static_cast<unsigned long long>(v));
  };
  return std::string(TypeName(type)) + " (" + digits(range.min) + " to " + digits(range.max) + ")";
}

// Text such as 5.0 or 1e3 may still be a whole number, but the integer parser would stop at the
// dot or the e, so EncodeWrite takes it through a double.
bool HasFraction(std::string_view text) {
  return text.find_first_of(".eE") != std::string_view::npos;
}

// The two's-complement pattern of an integer raw value, from an exact integer text.
std::optional<std::uint64_t> ExactInteger(std::string_view text, ValueType type, bool& fits) {
  // The caller must look at both results: nullopt means the text is not an integer from end to
  // end, and a value with `fits` false is out of range and not to be used.
  fits = false;
  const char* end = text.data() + text.size();
  if (IsSigned(type)) {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars moves past all the digits even on overflow, so a number too long for 64 bits
    // still ends at `end` and is told apart from text with stray characters.
    if (ptr != end) return std::nullopt;
    if (ec != std::errc{}) return 0;
    const Range range = RangeOf(type);
    fits = v >= range.min && v <= range.max;
    return static_cast<std::uint64_t>(v);
  }
  // from_chars accepts no minus sign for an unsigned type. Parsing as signed tells -5, which
  // cannot fit, from -5x, which is no number.
  if (!text.empty() && text[0] == '-') {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ptr != end) return std::nullopt;
    return 0;  // below 0
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ptr != end) return std::nullopt;
  if (ec != std::errc{}) return 0;
  fits = v <= RangeOf(type).max;
  return v;
}

std::optional<double> ParseDouble(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ptr != end || text.empty()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign and the size are what matter here.
    return std::nullopt;
  }
  return v;
}

std::vector<std::uint16_t> Words(std::uint64_t pattern, int width, ByteOrder order) {
  // Room for four registers, so `width` must not exceed 4.
  std::array<std::uint8_t, 8> storage{};
  const std::span<std::uint8_t> bytes(storage.data(), static_cast<std::size_t>(width) * 2);
  // Fills from the last byte back, so the most significant byte stands first. The int32 100000 is
  // 0x000186A0 and gives the words 0x0001 0x86A0, or 0x86A0 0x0001 under kCDAB.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(pattern & 0xFF);
    pattern >>= 8;
  }
  Rearrange(bytes, order);
  std::vector<std::uint16_t> words(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return words;
}

}  // namespace

Value DecodeRegisters(const Point& point, std::span<const std::uint16_t> registers) {
  // Rearrange's two steps, taken a word at a time (every value read goes through here).
  const std::size_t words = std::min<std::size_t>(registers.size(), 4);
  const bool wordsSwapped = point.order == ByteOrder::kCDAB || point.order == ByteOrder::kDCBA;
  const bool bytesSwapped = point.order == ByteOrder::kBADC || point.order == ByteOrder::kDCBA;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < words; ++i) {
    // Joins the most significant word first: 0x86A0 0x0001 under kCDAB is read from the back and
    // gives 0x000186A0, which is 100000.
    std::uint16_t word = registers[wordsSwapped ? words - 1 - i : i];
    if (bytesSwapped) word = static_cast<std::uint16_t>(word << 8 | word >> 8);
    raw = raw << 16 | word;
  }
  switch (point.type) {
    case ValueType::kBool:
      return raw != 0;
    case ValueType::kInt16:
      // The cast keeps the low 16 bits and gives them their sign: 0xFFFE becomes -2.
      return Typed(static_cast<std::int16_t>(raw), point);
    case ValueType::kUint16:
      return Typed(static_cast<std::uint16_t>(raw), point);
    case ValueType::kInt32:
      return Typed(static_cast<std::int32_t>(raw), point);
    case ValueType::kUint32:
      return Typed(static_cast<std::uint32_t>(raw), point);
    case ValueType::kInt64:
      return Typed(static_cast<std::int64_t>(raw), point);
    case ValueType::kUint64:
      return Typed(raw, point);
    case ValueType::kFloat32:
      return Typed(std::bit_cast<float>(static_cast<std::uint32_t>(raw)), point);
    case ValueType::kFloat64:
      return Typed(std::bit_cast<double>(raw), point);
  }
  return false;
}

std::optional<Encoded> EncodeWrite(const Point& point, const WriteValue& value,
                                   std::string& error) {
  Encoded encoded;
  if (point.type == ValueType::kBool) {
    bool on = false;
    if (const bool* given = std::get_if<bool>(&value.value)) {
      on = *given;
    } else if (const std::string& text = std::get<std::string>(value.value);
               text == "0" || text == "1") {
      on = text == "1";
    } else {
      error = "expected true or false (or 1 or 0), not " + text;
      return std::nullopt;
    }
    // A coil takes a bit; in another table a bool fills a whole register with 1 or 0.
    if (point.table == Table::kCoil) {
      encoded.coil = on;
    } else {
      encoded.registers = {static_cast<std::uint16_t>(on ? 1 : 0)};
    }
    return encoded;
  }
  // Past this test the value holds text, so the std::get below cannot throw.
  if (std::holds_alternative<bool>(value.value)) {
    error = "expected a number, not a boolean";
    return std::nullopt;
  }
  const std::string& text = std::get<std::string>(value.value);
  const int width = point.Width();

  if (point.type == ValueType::kFloat32 || point.type == ValueType::kFloat64) {
    const std::optional<double> given = ParseDouble(text);
    const double raw = given ? Unscaled(*given, point) : 0;
    // The float limit is tested before the cast further down, since converting a double beyond
    // float's range is undefined. Text that did not parse leaves raw at 0 and fails on `given`.
    const bool fits =
        given && std::isfinite(raw) &&
        (point.type == ValueType::kFloat64 || std::abs(raw) <= std::numeric_limits<float>::max());
    if (!fits) {
      error = text + " does not fit " + std::string(TypeName(point.type));
      return std::nullopt;
    }
    const std::uint64_t pattern = point.type == ValueType::kFloat32
                                      ? std::bit_cast<std::uint32_t>(static_cast<float>(raw))
                                      : std::bit_cast<std::uint64_t>(raw);
    encoded.registers = Words(pattern, width, point.order);
    return encoded;
  }

  std::uint64_t pattern = 0;
  // The exact path: through a double, 9007199254740993 would come out as 9007199254740992.
  if (point.Unscaled() && !HasFraction(text)) {
    bool fits = false;
    const std::optional<std::uint64_t> exact = ExactInteger(text, point.type, fits);
    if (!exact) {
      error = text + " is not a number";
      return std::nullopt;
    }
    if (!fits) {
      error = text + " does not fit " + RangeText(point.type);
      return std::nullopt;
    }
    pattern = *exact;
  } else {
    const std::optional<double> given = ParseDouble(text);
    if (!given) {
      error = text + " does not fit " + RangeText(point.type);
      return std::nullopt;
    }
    const double raw = Unscaled(*given, point);
    const double whole = std::round(raw);
    if (!std::isfinite(raw) || std::abs(raw - whole) > 1e-6 * std::max(1.0, std::abs(whole))) {
      error = point.Unscaled() ? text + " is not a whole number"
                               : text + " is not a whole number of steps of the scale";
      return std::nullopt;
    }
    const Range range = RangeOf(point.type);
    // Tested before the casts below, because converting a double outside the integer type's range
    // is undefined.
    if (static_cast<long double>(whole) < range.min ||
        static_cast<long double>(whole) > range.max) {
      error = text + " does not fit " + RangeText(point.type);
      return std::nullopt;
    }
    // A negative double has no defined conversion to unsigned; by way of int64 it becomes its
    // two's-complement pattern.
    pattern = whole < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(whole))
                        : static_cast<std::uint64_t>(whole);
  }
  // Cuts off the sign extension, so that -2 as an int16 leaves 0xFFFE. Four words need no cut, and
  // a shift by 64 would be undefined.
  if (width < 4) pattern &= (std::uint64_t{1} << (16 * width)) - 1;
  encoded.registers = Words(pattern, width, point.order);
  return encoded;
}

char* WriteValueText(char* at, const Value& value) {
  // Each alternative gets its own to_chars overload, so a float is printed to float precision and
  // not widened first. No terminating zero is written; the returned end is the only mark of the
  // length.
  return std::visit(
      [at](auto v) -> char* {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, bool>) {
          const std::string_view text = v ? "true" : "false";
          std::memcpy(at, text.data(), text.size());
          return at + text.size();
        } else {
          if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) return nullptr;
          }
          return std::to_chars(at, at + kValueTextRoom, v).ptr;
        }
      },
      value);
}

bool AppendValueText(std::string& out, const Value& value) {
  char text[kValueTextRoom];
  const char* const end = WriteValueText(text, value);
  if (!end) return false;
  out.append(text, static_cast<std::size_t>(end - text));
  return true;
}

std::optional<std::string> ValueText(const Value& value) {
  std::string text;
  if (!AppendValueText(text, value)) return std::nullopt;
  return text;
}

}  // namespace tolvane::poll
