/*
 * Turns one line of JSON into a write request or an error text. The line passes checks of length,
 * syntax, outer shape, unknown keys, names and value in that order, and the first to fail ends it.
 * WriteValueOf is the last step and also serves alone for a bare value.
 */
#include "poll/WriteCommand.h"

namespace tolvane::poll {

// A number is handed on as the text the parser holds; nothing is converted or range-checked here.
std::optional<WriteValue> WriteValueOf(const JsonValue& value, std::string& error) {
  switch (value.kind) {
    case JsonValue::Kind::kBool:
      return WriteValue{value.boolean};
    case JsonValue::Kind::kNumber:
      return WriteValue{value.text};
    default:
      error = "the value must be a number, true or false";
      return std::nullopt;
  }
}

std::optional<WriteRequest> ParseWriteCommand(std::string_view line, WriteTarget& target,
                                              std::string& error) {
  // Checked before parsing: 4096 bytes pass, 4097 are refused and leave target untouched.
  if (line.size() > kMaxCommandLength) {
    error = "a command is at most " + std::to_string(kMaxCommandLength) + " bytes";
    return std::nullopt;
  }
  std::string jsonError;
  const std::optional<JsonValue> command = ParseJson(line, jsonError);
  if (!command) {
    error = "not JSON: " + jsonError;
    return std::nullopt;
  }
  // Exactly one member is required, so {"write":{...},"id":1} is refused even when its write is
  // good.
  const JsonValue* write = command->kind == JsonValue::Kind::kObject && command->members.size() == 1
                               ? command->Member("write")
                               : nullptr;
  if (!write || write->kind != JsonValue::Kind::kObject) {
    error = R"(expected {"write":{"line":...,"device":...,"point":...,"value":...}})";
    return std::nullopt;
  }
  // The names first, each taken when it is a string, so that a fault further on still names them.
  std::string* names[] = {&target.line, &target.device, &target.point};
  const char* keys[] = {"line", "device", "point"};
  // Holds the first missing name until the key check is over, so a misspelt "devise" is reported
  // as an unknown key, not as a missing device.
  std::string missing;
  for (int i = 0; i < 3; ++i) {
    const JsonValue* name = write->Member(keys[i]);
    if (name && name->kind == JsonValue::Kind::kString) {
      *names[i] = name->text;
    } else if (missing.empty()) {
      missing = std::string(keys[i]) + " must be a string";
    }
  }
  for (const JsonMember& member : write->members) {
    const std::string& key = member.key;
    if (key != "line" && key != "device" && key != "point" && key != "value") {
      error = "unknown key \"" + key + "\" in the write";
      return std::nullopt;
    }
  }
  if (!missing.empty()) {
    error = missing;
    return std::nullopt;
  }
  const JsonValue* value = write->Member("value");
  if (!value) {
    error = "the write has no value";
    return std::nullopt;
  }
  std::optional<WriteValue> taken = WriteValueOf(*value, error);
  if (!taken) return std::nullopt;
  return WriteRequest{target, std::move(*taken)};
}

}  // namespace tolvane::poll
