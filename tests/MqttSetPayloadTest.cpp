#include "poll/mqtt/Mqtt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::mqtt {
namespace {
namespace TOLVANE_TEST_FILE {

using ::testing::HasSubstr;

TEST(MqttSetPayload, JsonKinds) {
  struct Case {
    std::string text;
    std::optional<JsonKind> kind;
  };
  const std::vector<Case> cases = {
      {"0", JsonKind::kNumber},
      {" -21.5e+3 ", JsonKind::kNumber},
      {"1E-2", JsonKind::kNumber},
      {"true", JsonKind::kTrue},
      {"\tfalse\r\n", JsonKind::kFalse},
      {"null", JsonKind::kNull},
      {R"("a \"b\" \u00e9")", JsonKind::kString},
      {R"([1, [true], {"a": null}])", JsonKind::kArray},
      {R"({"write": {"value": 1}})", JsonKind::kObject},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"+1", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"NaN", std::nullopt},
      {"Infinity", std::nullopt},
      {"tru", std::nullopt},
      {"truex", std::nullopt},
      {"1 2", std::nullopt},
      {R"("unterminated)", std::nullopt},
      {"\"tab\tinside\"", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"[1,]", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({1: 2})", std::nullopt},
      {"abc", std::nullopt},
      {std::string(65, '[') + std::string(65, ']'), std::nullopt},
      {std::string(60, '[') + std::string(60, ']'), JsonKind::kArray},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonValueKind(c.text), c.kind);
  }
}

TEST(MqttSetPayload, NumbersAndBooleansPassTheRestIsRefused) {
  struct Case {
    std::string payload;
    const char* value;  // nullptr: refused
    const char* error;
  };
  const std::vector<Case> cases = {
      {"21.5", "21.5", ""},
      {" 21.5\n", "21.5", ""},
      {"-7", "-7", ""},
      {"18446744073709551615", "18446744073709551615", ""},
      {"true", "true", ""},
      {"false", "false", ""},
      {"abc", nullptr, "the payload is not JSON"},
      {"", nullptr, "the payload is not JSON"},
      {"21,5", nullptr, "the payload is not JSON"},
      {R"("21.5")", nullptr, "a set takes a number, true or false"},
      {"null", nullptr, "a set takes a number, true or false"},
      {R"({"value":21.5})", nullptr, "a set takes a number, true or false"},
      {"[1]", nullptr, "a set takes a number, true or false"},
      {std::string(257, '1'), nullptr, "the payload is 257 bytes; a set takes at most 256"},
      {std::string(100000, ' ') + "1", nullptr, "the payload is 100001 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    const SetPayload parsed = ParseSetPayload(c.payload);
    if (c.value != nullptr) {
      EXPECT_EQ(parsed.value, c.value);
      EXPECT_EQ(parsed.error, "");
    } else {
      EXPECT_EQ(parsed.value, "");
      EXPECT_THAT(parsed.error, HasSubstr(c.error));
    }
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::mqtt
