/*
 * Checks the parser that turns one JSON command into a write request. A good command yields target
 * and value; a bad one yields no request but an exact error, with the target filled as far as it
 * could be read.
 */
#include "poll/WriteCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

TEST(WriteCommand, ReadsTheTargetAndKeepsTheValueExact) {
  WriteTarget target;
  std::string error;
  const auto request = ParseWriteCommand(
      R"({"write":{"line":"boiler","device":"meter1","point":"setpoint","value":18446744073709551615}})",
      target, error);
  ASSERT_TRUE(request.has_value()) << error;
  EXPECT_EQ(request->target.line, "boiler");
  EXPECT_EQ(request->target.device, "meter1");
  EXPECT_EQ(request->target.point, "setpoint");
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold, so the digits
  // are kept as text.
  EXPECT_EQ(std::get<std::string>(request->value.value), "18446744073709551615");

  // The keys come in another order here, which must not matter.
  const auto coil = ParseWriteCommand(
      R"({"write":{"value":true,"point":"pump","device":"d","line":"l"}})", target, error);
  ASSERT_TRUE(coil.has_value()) << error;
  EXPECT_TRUE(std::get<bool>(coil->value.value));
}

struct RefusalRow {
  std::string command;
  std::string error;
  std::string line;  // what the target names despite the fault
};

TEST(WriteCommand, RefusesABadCommandNamingWhatItCould) {
  // A numeric device still leaves the line named, whereas the command over 4096 bytes is refused
  // with no line filled in.
  const std::vector<RefusalRow> rows = {
      {"hello", "not JSON: not a JSON value at byte 1", ""},
      {R"({"read":{}})", R"(expected {"write":{"line":...,"device":...,"point":...,"value":...}})",
       ""},
      {R"({"write":{},"also":1})",
       R"(expected {"write":{"line":...,"device":...,"point":...,"value":...}})", ""},
      {R"({"write":{"line":"l","device":"d","point":"p"}})", "the write has no value", "l"},
      {R"({"write":{"line":"l","device":"d","point":"p","value":"21"}})",
       "the value must be a number, true or false", "l"},
      {R"({"write":{"line":"l","device":"d","point":"p","value":null}})",
       "the value must be a number, true or false", "l"},
      {R"({"write":{"line":"l","device":7,"point":"p","value":1}})", "device must be a string",
       "l"},
      {R"({"write":{"line":"l","device":"d","point":"p","value":1,"unit":"C"}})",
       "unknown key \"unit\" in the write", "l"},
      {std::string(R"({"write":{"line":")") + std::string(5000, 'x') + R"("}})",
       "a command is at most 4096 bytes", ""},
  };
  for (const RefusalRow& row : rows) {
    // Cut short because one row is over 5000 bytes long.
    SCOPED_TRACE(row.command.substr(0, 80));
    // Fresh for each row, so a line left from an earlier row cannot satisfy the check.
    WriteTarget target;
    std::string error;
    EXPECT_FALSE(ParseWriteCommand(row.command, target, error).has_value());
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(target.line, row.line);
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
