// The little JSON the poller reads (write commands, a broker's set payloads) and the strings it
// writes. The reader takes one value, RFC 8259 strictly: valid UTF-8, no duplicate keys, nesting
// at most kMaxDepth deep; numbers keep their text, so that a 64-bit integer stays exact.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::poll {

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a number as written, a string decoded
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in the order written

  const JsonValue* Member(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline constexpr int kMaxJsonDepth = 32;

// The value the whole of `text` holds (white space around it aside); nullopt with `error`
// naming what is wrong and at which byte.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error);

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// The most bytes a text of `size` bytes takes as a JSON string (every byte a \u00XX escape).
constexpr std::size_t JsonStringRoom(std::size_t size) {
  return 2 + 6 * size;
}
// Writes `text` as a JSON string from `at`, which has JsonStringRoom(text.size()) bytes of room,
// and returns where it ends.
char* WriteJsonString(char* at, std::string_view text);

}  // namespace tolvane::poll
