/*
 * Turns single lines of text into statements and checks the parts that come out, with no control,
 * site or event loop involved. The first three tests feed accepted input, whole lines through
 * ParseStatement and bare values through ParseValue; the last feeds refused lines and expects a
 * SyntaxError with a telling message. A result is a variant read with std::get, which throws on
 * the wrong alternative, so a line taken for another form fails its test at that point.
 */
#include "host/Statement.h"

#include <gtest/gtest.h>

namespace tolvane::host {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace statement;

TEST(StatementTest, FormsAndTheirParts) {
  auto call =
      std::get<Call>(ParseStatement("  fc03_readholdingregister_4x 1  0x10 -3 # note").form);
  // The name comes back in the case it was typed.
  EXPECT_EQ(call.method, "fc03_readholdingregister_4x");
  ASSERT_EQ(call.arguments.size(), 3u);
  EXPECT_EQ(std::get<Number>(call.arguments[1]).value, 16);
  // Hexadecimal notation sets the flag, so 0x10 is 16 with bitPattern true.
  EXPECT_TRUE(std::get<Number>(call.arguments[1]).bitPattern);
  EXPECT_EQ(std::get<Number>(call.arguments[2]).value, -3);

  auto assign = std::get<Assign>(ParseStatement("Parity=even").form);
  EXPECT_EQ(assign.name, "Parity");
  // Named values are resolved while parsing: even arrives as the number 2, not as text.
  EXPECT_EQ(std::get<Number>(assign.value).value, 2);

  auto on = std::get<On>(ParseStatement("on DirectSendDataRespond print CommStatus").form);
  EXPECT_EQ(on.event, "DirectSendDataRespond");
  // The body of an on statement is a parsed statement of its own.
  EXPECT_EQ(std::get<Print>(on.body->form).name, "CommStatus");

  // Blanks around the text and the comment go, but the two spaces between the words must survive.
  EXPECT_EQ(std::get<Echo>(ParseStatement("echo  two  words  # not this").form).text, "two  words");
  // The file name runs to the end of the line, so it may contain a space.
  EXPECT_EQ(std::get<Save>(ParseStatement("save /tmp/a b.frm").form).file, "/tmp/a b.frm");
  EXPECT_EQ(std::get<Dialog>(ParseStatement("dialog ESC").form).button, "esc");
  // A wait without a time is valid and leaves milliseconds empty, unlike sleep, which the last
  // test expects to be refused.
  EXPECT_FALSE(std::get<Wait>(ParseStatement("wait").form).milliseconds);
  EXPECT_EQ(std::get<Wait>(ParseStatement("WAIT 250").form).milliseconds->value, 250);
  EXPECT_TRUE(std::holds_alternative<Empty>(ParseStatement("   # only a comment").form));
  EXPECT_TRUE(std::holds_alternative<Quit>(ParseStatement("quit").form));
}

TEST(StatementTest, ValuesAsWritten) {
  struct Case {
    const char* text;
    std::int64_t value;
    bool bitPattern;
  };
  // Only the hexadecimal entries carry bitPattern, and 0xFFFF stays 65535 here rather than
  // becoming -1. True is -1, and names match in any case.
  const Case cases[] = {
      {"0", 0, false},          {"+7", 7, false},        {"-32768", -32768, false},
      {"0xFFFF", 0xFFFF, true}, {"0X1f", 0x1F, true},    {"true", -1, false},
      {"FALSE", 0, false},      {"COM64", 64, false},    {"bps____110", 0, false},
      {"StopBit_2", 1, false},  {"DataBit_8", 1, false}, {"None", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto n = std::get<Number>(ParseValue(c.text));
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.bitPattern, c.bitPattern);
  }
}

TEST(StatementTest, ArraysKeepTheirLowerBound) {
  struct Case {
    const char* text;
    long lowerBound;
    std::vector<std::int64_t> values;
  };
  // The number before the colon is the lower bound, 0 without one. In hexadecimal it is read as a
  // 32-bit pattern, so 0xFFFFFFFF gives -1.
  const Case cases[] = {
      {"[]", 0, {}},
      {"[ 1 , 2,3 ]", 0, {1, 2, 3}},
      {"[1: 10, true]", 1, {10, -1}},
      {"[-2:0xFF]", -2, {255}},
      {"[5:]", 5, {}},
      {"[0x10: 1]", 16, {1}},
      {"[0xFFFFFFFF: 1]", -1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = std::get<NumberList>(ParseValue(c.text));
    EXPECT_EQ(list.lowerBound, c.lowerBound);
    std::vector<std::int64_t> values;
    for (const Number& n : list.elements) values.push_back(n.value);
    EXPECT_EQ(values, c.values);
  }
  auto call = std::get<Call>(ParseStatement("FC0F_ForceMultiCoils_0X 1 0 3 [1, 0, 1]").form);
  // The bracketed list counts as one argument despite its blanks: 1, 0, 3 and the array make four.
  ASSERT_EQ(call.arguments.size(), 4u);
  EXPECT_EQ(std::get<NumberList>(call.arguments[3]).elements.size(), 3u);
}

TEST(StatementTest, BadLinesNameWhatIsWrong) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each message is only a part of the full text. The nested on A on B line shows that the ban on
  // waiting reaches through inner handlers.
  const Case cases[] = {
      {"BaudRate =", "a value is missing after ="},
      {"= 5", "a property name is missing"},
      {"RespondTimeOut = 1 2", "one value expected"},
      {"RespondTimeOut = 12abc", "12abc is not a number"},
      {"RespondTimeOut = +-500", "+-500 is not a number"},
      {"RespondTimeOut = +", "+ is not a number"},
      {"RespondTimeOut = 0xZZ", "0xZZ is not a hexadecimal number"},
      {"RespondTimeOut = 99999999999999999999", "is too large"},
      {"RespondTimeOut = COM65", "COM65 is not a value"},
      {"DirectSendData [1,2", "not closed"},
      {"DirectSendData [1 2]", "separated by commas"},
      {"DirectSendData [1,,2]", "element is missing"},
      {"DirectSendData [[1]]", "do not nest"},
      {"DirectSendData [0x100000000: 1]", "the lower bound 0x100000000 is not valid"},
      {"DirectSendData [2147483648: 1]", "the lower bound 2147483648 is not valid"},
      {"print", "print needs a property name"},
      {"print A B", "unexpected B"},
      {"on FC05ForceSingleCoilRespond0X", "needs a statement"},
      {"on FC05ForceSingleCoilRespond0X wait", "wait cannot run inside an on handler"},
      {"on FC05ForceSingleCoilRespond0X sleep 10", "sleep cannot run inside an on handler"},
      {"on A on B wait 5", "wait cannot run inside an on handler"},
      {"sleep", "sleep needs a time"},
      {"sleep -5", "not a time in milliseconds"},
      {"wait 1 2", "unexpected 2"},
      {"size 100", "size needs a width and a height"},
      {"dialog maybe", "dialog needs ok, enter, esc or close"},
      {"save", "save needs a file name"},
      {"quit now", "unexpected now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      ParseStatement(c.line);
      // Reached only when nothing was thrown; the failure is not fatal, so the remaining lines are
      // still tried.
      ADD_FAILURE() << "accepted";
    } catch (const SyntaxError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::host
