// A write as a user or a broker asks for it: which point, and the value it is to take. The
// command form is one JSON object a line of standard input:
//   {"write":{"line":"boiler","device":"meter1","point":"setpoint","value":21.5}}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "poll/Json.h"
#include "poll/PointValue.h"

namespace tolvane::poll {

struct WriteTarget {
  std::string line;
  std::string device;
  std::string point;
};

struct WriteRequest {
  WriteTarget target;
  WriteValue value;
};

// The longest command line read; a longer one is refused whole.
inline constexpr std::size_t kMaxCommandLength = 4096;

// The write a command line holds; nullopt with `error` saying what is wrong. `target` gets the
// names the command gave even then, so that its write record can name them.
std::optional<WriteRequest> ParseWriteCommand(std::string_view line, WriteTarget& target,
                                              std::string& error);

// A JSON boolean or number as a write's value (a broker's set payload is one bare value).
std::optional<WriteValue> WriteValueOf(const JsonValue& value, std::string& error);

}  // namespace tolvane::poll
