/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and writes plain text out as
 * escaped JSON strings. ParseJson makes a Reader for one call; Document takes one value, and Value
 * chooses the parsing method by the next character, with Object and Array calling Value again for
 * what they hold. These methods share one read position, which only moves forward, and one error
 * text; a false return from any of them ends the whole parse. Writing is separate:
 * AppendJsonString makes room in a string and WriteJsonString fills it.
 */
#include "poll/Json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tolvane::poll {

namespace {

// Object, Array, String and Number start with at_ on their first character and, on success, leave
// it just past their last. The Reader holds only a view and a reference, so the text and the error
// string must outlive it.
class Reader {
 public:
  Reader(std::string_view text, std::string& error) : text_(text), error_(error) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) return std::nullopt;
    Space();
    if (at_ != text_.size()) return Fail("text after the value");
    return value;
  }

 private:
  std::nullopt_t Fail(const std::string& what) {
    // The first failure wins, since error_ is written only while empty. Bytes count from 1: a
    // fault with at_ at 0 is reported at byte 1.
    if (error_.empty()) error_ = what + " at byte " + std::to_string(at_ + 1);
    return std::nullopt;
  }
  bool Failed(const std::string& what) {
    Fail(what);
    return false;
  }
  bool End() const { return at_ >= text_.size(); }
  // The '\0' given at the end matches none of the characters the callers look for, so they can
  // compare without testing End() first.
  char Peek() const { return End() ? '\0' : text_[at_]; }
  void Space() {
    while (!End() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Failed("not a JSON value");
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    Space();
    if (End()) return Failed("a value is missing");
    switch (Peek()) {
      case '{':
        return Object(value, depth + 1);
      case '[':
        return Array(value, depth + 1);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return String(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return Literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        // boolean keeps its default false, because every value parsed here starts as a fresh
        // JsonValue.
        return Literal("false");
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return Literal("null");
      default:
        // Any other character lands here too, so a stray x is refused by Number as not a JSON
        // value.
        value.kind = JsonValue::Kind::kNumber;
        return Number(value.text);
    }
  }

  bool Object(JsonValue& value, int depth) {
    // The outermost object or array has depth 1, so 32 levels pass and the 33rd fails. This also
    // bounds the recursion through Value.
    if (depth > kMaxJsonDepth) return Failed("nested too deep");
    value.kind = JsonValue::Kind::kObject;
    ++at_;
    Space();
    // The empty object is settled before the loop, so that after a comma a key is required:
    // {"a":1,} is refused.
    if (Peek() == '}') {
      ++at_;
      return true;
    }
    while (true) {
      Space();
      if (Peek() != '"') return Failed("expected a key in quotes");
      std::string key;
      if (!String(key)) return false;
      for (const JsonMember& member : value.members) {
        if (member.key == key) return Failed("the key \"" + key + "\" twice");
      }
      Space();
      if (Peek() != ':') return Failed("expected :");
      ++at_;
      JsonValue member;
      if (!Value(member, depth)) return false;
      value.members.push_back({std::move(key), std::move(member)});
      Space();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == '}') {
        ++at_;
        return true;
      }
      return Failed("expected , or }");
    }
  }

  bool Array(JsonValue& value, int depth) {
    if (depth > kMaxJsonDepth) return Failed("nested too deep");
    value.kind = JsonValue::Kind::kArray;
    ++at_;
    Space();
    if (Peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      JsonValue item;
      if (!Value(item, depth)) return false;
      value.items.push_back(std::move(item));
      Space();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ']') {
        ++at_;
        return true;
      }
      return Failed("expected , or ]");
    }
  }

  bool Digits() {
    const std::size_t start = at_;
    while (!End() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > start;
  }

  bool Number(std::string& out) {
    const std::size_t start = at_;
    if (Peek() == '-') ++at_;
    // A leading 0 stands alone: in 01 the number ends after the 0, and whoever called Value then
    // refuses the 1.
    if (Peek() == '0') {
      ++at_;
    } else if (!Digits()) {
      return Failed("not a JSON value");
    }
    if (Peek() == '.') {
      ++at_;
      if (!Digits()) return Failed("digits must follow the decimal point");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return Failed("digits must follow the exponent");
    }
    out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // The first byte's high bits tell the length and each later byte carries six bits: U+00E9
  // becomes C3 A9.
  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool Hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return Failed("\\u needs four hex digits");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return Failed("\\u needs four hex digits");
      }
    }
    return true;
  }

  // One UTF-8 sequence, checked: no overlong forms, no surrogates, nothing past U+10FFFF.
  bool Utf8(std::string& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(at_);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and F5 upward
    // would pass U+10FFFF, so none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return Failed("not UTF-8");
    }
    // Tested before the loop, so that the continuation bytes it reads lie inside the text.
    if (at_ + length > text_.size()) return Failed("not UTF-8");
    for (std::size_t i = 1; i < length; ++i) {
      if ((byte(at_ + i) & 0xC0) != 0x80) return Failed("not UTF-8");
      code = code << 6 | (byte(at_ + i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gets through the loop with code 0, and
    // F4 90 80 80 with 0x110000.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return Failed("not UTF-8");
    }
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (End()) return Failed("a string does not end");
      const char c = Peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Failed("a control character in a string");
      // Utf8 needs at_ still on the lead byte, so this comes before the step forward.
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (End()) return Failed("a string does not end");
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return Failed("a lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Failed("a lone high surrogate");
            at_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Failed("a lone high surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return Failed("an unknown escape in a string");
      }
    }
  }

  std::string_view text_;
  std::string& error_;
  std::size_t at_ = 0;
};

}  // namespace

// The pointer leads into members and holds only while they stay unchanged. A value that is not an
// object has no members, so it gives nullptr as a missing key does.
const JsonValue* JsonValue::Member(std::string_view key) const {
  for (const JsonMember& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text, std::string& error) {
  // Fail keeps an error that is already there, so one left from an earlier call must go first.
  error.clear();
  return Reader(text, error).Document();
}

// Grows out to the worst case, then cuts it to what was written: a, newline, b reserves 20 bytes
// and keeps 6. text must not point into out, whose buffer the resize may move.
void AppendJsonString(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + JsonStringRoom(text.size()));
  char* const end = WriteJsonString(out.data() + start, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

char* WriteJsonString(char* at, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto plain = [](char c) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed and would be
    // escaped; as it is, such bytes pass through unchanged and unchecked.
    return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  };
  *at++ = '"';
  // Names, the common case, need no escape: copied whole.
  if (std::all_of(text.begin(), text.end(), plain)) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    return at;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (plain(c)) {
      *at++ = c;
      continue;
    }
    *at++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *at++ = c;
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      default:
        std::memcpy(at, "u00", 3);
        at[3] = kHex[byte >> 4];
        at[4] = kHex[byte & 0xF];
        at += 5;
    }
  }
  *at++ = '"';
  return at;
}

}  // namespace tolvane::poll
