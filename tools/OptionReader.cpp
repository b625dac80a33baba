/*
 * Walks a command's arguments and checks their values. Next() settles on one argument and splits
 * off an inline value; Value() or Number() may then take the following argument too, so call one
 * of them, once, after Next() returned true. The two parsers write `out` only on success.
 */
#include "tools/OptionReader.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tolvane::tools {

bool ParseWholeNumber(std::string_view text, unsigned long min, unsigned long max,
                      unsigned long& out) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no blank, sign or 0x prefix here and stops at the first non-digit: "12x"
  // leaves ptr at the x, which the check against end refuses. Overflow shows in ec.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseAddressList(const std::string& option, const std::string& text, unsigned long first,
                      unsigned long last, std::vector<std::uint8_t>& out, std::string& error) {
  const std::string bounds = std::to_string(first) + " to " + std::to_string(last);
  // Indexed by the address itself, hence last + 1 entries. `last` must not exceed 255, as the
  // results are stored in a byte.
  std::vector<bool> seen(last + 1);
  std::vector<std::uint8_t> ids;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // After a trailing comma, as in "1,2,", `from` equals the text's length and the item is empty,
    // so the list is refused.
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    if (item.empty()) {
      error = option + ": '" + text + "' has an empty entry";
      return false;
    }
    unsigned long low = 0, high = 0;
    if (const auto dash = item.find('-'); dash == std::string::npos) {
      if (!ParseWholeNumber(item, first, last, low)) {
        error = option + ": '" + item + "' is not a whole number from " + bounds;
        return false;
      }
      high = low;
    } else if (!ParseWholeNumber(item.substr(0, dash), first, last, low) ||
               !ParseWholeNumber(item.substr(dash + 1), first, last, high)) {
      error = option + ": '" + item + "' is not a range N-M of addresses from " + bounds;
      return false;
    } else if (high < low) {
      error = option + ": the range '" + item + "' runs backwards";
      return false;
    }
    for (unsigned long id = low; id <= high; ++id) {
      if (seen[id]) {
        error = option + ": address " + std::to_string(id) + " is given twice";
        return false;
      }
      seen[id] = true;
      ids.push_back(static_cast<std::uint8_t>(id));
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::sort(ids.begin(), ids.end());
  out = std::move(ids);
  return true;
}

bool OptionReader::Next() {
  // The first call stays at index 0. Value() leaves at_ on the value it took, so this step passes
  // that as well.
  if (started_) ++at_;
  started_ = true;
  if (at_ >= args_.size()) return false;
  name_ = args_[at_];
  inlineValue_.reset();
  // Splits at the first "=" only: "--com=1=/dev/ttyS1" gives the name "--com" and the value
  // "1=/dev/ttyS1".
  if (auto eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
    inlineValue_ = name_.substr(eq + 1);
    name_.resize(eq);
  }
  return true;
}

bool OptionReader::Value(std::string& out) {
  if (inlineValue_) {
    out = *inlineValue_;
    return true;
  }
  if (at_ + 1 >= args_.size()) {
    error_ = name_ + " needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like, even when it starts with "--".
  out = args_[++at_];
  return true;
}

bool OptionReader::Number(unsigned long min, unsigned long max, unsigned long& out) {
  std::string text;
  if (!Value(text)) return false;
  if (ParseWholeNumber(text, min, max, out)) return true;
  error_ = name_ + ": '" + text + "' is not a whole number from " + std::to_string(min) + " to " +
           std::to_string(max);
  return false;
}

}  // namespace tolvane::tools
