/*
 * Holds the JSON parser and the string writer to exact results. Accepted documents are walked
 * through the parsed tree by key and index, refused ones must give a precise message with a byte
 * position, and a written string is parsed again to show that nothing was lost. The cases share no
 * state.
 */
#include "poll/Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

TEST(Json, ReadsValuesAndKeepsNumbersAsWritten) {
  std::string error;
  const auto value = ParseJson(
      R"( {"a": [1, -0.5e+3, true, false, null], "b": {"c": "x\"\\\/\n\u00e9\ud83d\ude00"}, "n": 18446744073709551615} )",
      error);
  ASSERT_TRUE(value.has_value()) << error;
  ASSERT_EQ(value->kind, JsonValue::Kind::kObject);
  const JsonValue* a = value->Member("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[1].text, "-0.5e+3");
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(value->Member("b")->Member("c")->text, "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
  // 2^64 - 1 has no exact double, so a parser that went through floating point would lose the last
  // digits.
  EXPECT_EQ(value->Member("n")->text, "18446744073709551615");
  EXPECT_EQ(value->Member("z"), nullptr);
}

TEST(Json, RefusesWhatIsNotStrictJson) {
  // Positions count bytes from 1 and may lie one past the end, as for a lone brace. "01" fails at
  // byte 2 because 0 is already a whole value. The UTF-8 rows are an overlong slash, an encoded
  // surrogate and a cut-off sequence, each reported at its first byte.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "a value is missing at byte 1"},
      {"{", "expected a key in quotes at byte 2"},
      {"{\"a\":1,}", "expected a key in quotes at byte 8"},
      {"{\"a\":1 \"b\":2}", "expected , or } at byte 8"},
      {"{\"a\":1,\"a\":2}", "the key \"a\" twice at byte 11"},
      {"[1,]", "not a JSON value at byte 4"},
      {"01", "text after the value at byte 2"},
      {"1.", "digits must follow the decimal point at byte 3"},
      {"1e", "digits must follow the exponent at byte 3"},
      {"+1", "not a JSON value at byte 1"},
      {"NaN", "not a JSON value at byte 1"},
      {"tru", "not a JSON value at byte 1"},
      {"\"a", "a string does not end at byte 3"},
      {"\"\t\"", "a control character in a string at byte 2"},
      {"\"\\x\"", "an unknown escape in a string at byte 4"},
      {"\"\\ud800\"", "a lone high surrogate at byte 8"},
      {"\"\\udc00\"", "a lone low surrogate at byte 8"},
      {"\"\xc0\xaf\"", "not UTF-8 at byte 2"},
      {"\"\xed\xa0\x80\"", "not UTF-8 at byte 2"},
      {"\"\xe2\x82\"", "not UTF-8 at byte 2"},
      {std::string(40, '[') + std::string(40, ']'), "nested too deep at byte 33"},
      {"1 2", "text after the value at byte 3"},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseJson(text, error).has_value());
    EXPECT_EQ(error, expected);
  }
}

TEST(Json, WritesStringsThatReadBack) {
  const std::string text = "q\"b\\s\n\x01\xc3\xa9";
  std::string out;
  AppendJsonString(out, text);
  EXPECT_EQ(out, "\"q\\\"b\\\\s\\n\\u0001\xc3\xa9\"");
  std::string error;
  const auto back = ParseJson(out, error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(back->text, text);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
