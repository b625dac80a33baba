/*
 * Checks a payload against JSON's grammar in one pass and returns its text, not a converted
 * number, so the result holds the sender's own digits. ParseSetPayload checks the size, has
 * JsonReader classify the text, then lets numbers and booleans through, trimmed. JsonReader keeps
 * one position, at_, which its methods move forward. When a value fails partway the position is
 * not put back, so the failure has to end the whole reading.
 */
#include "poll/mqtt/Mqtt.h"

namespace tolvane::mqtt {

namespace {

constexpr int kMaxDepth = 64;

// A reader of RFC 8259's grammar that only says whether the text follows it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The whole text must be used up: "01" reads as the number 0 with a 1 left over, and "true
  // false" stops after the first word, so both are refused.
  std::optional<JsonKind> Document() {
    Blanks();
    const auto kind = Value(0);
    Blanks();
    if (!kind || at_ != text_.size()) return std::nullopt;
    return kind;
  }

 private:
  bool More() const { return at_ < text_.size(); }
  char Peek() const { return More() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c || !More()) return false;
    ++at_;
    return true;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  void Blanks() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Digits() {
    const std::size_t start = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > start;
  }

  std::optional<JsonKind> Value(int depth) {
    // Bounds the recursion. The outermost value has depth 0, so 64 nested arrays pass when the
    // innermost is empty, while an element inside that one would have depth 64 and is refused.
    if (depth >= kMaxDepth) return std::nullopt;
    switch (Peek()) {
      case '{':
        return Object(depth) ? std::optional(JsonKind::kObject) : std::nullopt;
      case '[':
        return Array(depth) ? std::optional(JsonKind::kArray) : std::nullopt;
      case '"':
        return String() ? std::optional(JsonKind::kString) : std::nullopt;
      case 't':
        return Word("true") ? std::optional(JsonKind::kTrue) : std::nullopt;
      case 'f':
        return Word("false") ? std::optional(JsonKind::kFalse) : std::nullopt;
      case 'n':
        return Word("null") ? std::optional(JsonKind::kNull) : std::nullopt;
      default:
        return Number() ? std::optional(JsonKind::kNumber) : std::nullopt;
    }
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
      // no leading zeros
    } else if (!(Peek() >= '1' && Peek() <= '9' && Digits())) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      // One sign at most: after "1e+" a '-' is not taken, so Digits fails on "1e+-3".
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  bool String() {
    Take('"');
    while (More()) {
      // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and fail the
      // control character test below.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (!More()) return false;
      const char escaped = text_[at_++];
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i) {
          const char h = Peek();
          const bool hex =
              (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
          if (!hex || !More()) return false;
          ++at_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Array(int depth) {
    Take('[');
    Blanks();
    if (Take(']')) return true;
    for (;;) {
      Blanks();
      // A comma must be followed by a value, so "[1,]" fails here on the ']'.
      if (!Value(depth + 1)) return false;
      Blanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Object(int depth) {
    Take('{');
    Blanks();
    if (Take('}')) return true;
    for (;;) {
      Blanks();
      // String does not check its opening quote, so a key is tested for it here; for values the
      // switch in Value has done so.
      if (Peek() != '"' || !String()) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      if (!Value(depth + 1)) return false;
      Blanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<JsonKind> JsonValueKind(std::string_view text) {
  return JsonReader(text).Document();
}

// Blanks count towards the size limit. A payload of 230.1 with blanks around it gives "230.1"; an
// empty one fails in Number and is reported as not JSON, while null is JSON but refused by its
// kind.
SetPayload ParseSetPayload(std::string_view payload) {
  if (payload.size() > kMaxSetPayload) {
    return {"", "the payload is " + std::to_string(payload.size()) +
                    " bytes; a set takes at most " + std::to_string(kMaxSetPayload)};
  }
  const auto kind = JsonValueKind(payload);
  if (!kind) return {"", "the payload is not JSON"};
  if (kind != JsonKind::kNumber && kind != JsonKind::kTrue && kind != JsonKind::kFalse) {
    return {"", "a set takes a number, true or false"};
  }
  return {std::string(Trimmed(payload)), ""};
}

}  // namespace tolvane::mqtt
