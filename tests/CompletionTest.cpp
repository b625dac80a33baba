// Tab completion of a statement being typed: which names fit where the cursor is, and where the
// word they replace begins.
#include "host/Completion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/Statement.h"

namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::host::CommonStart;
using tolvane::host::CompleteStatement;
using Names = std::vector<std::string_view>;

// Goes to CompleteStatement unchanged, so the function itself has to take npos as the end of the
// line.
constexpr std::size_t kEnd = std::string_view::npos;

TEST(CompletionTest, NamesThatFitWhereTheCursorIs) {
  // Names are compared as vectors, so the order of these seven counts as well as their presence.
  const Names fc0x = {"FC01_ReadCoilStatus_0X",      "FC02_ReadInputStatus_1X",
                      "FC03_ReadHoldingRegister_4X", "FC04_ReadInputRegister_3X",
                      "FC05_ForceSingleCoil_0X",     "FC06_PresetSingleRegister_4X",
                      "FC0F_ForceMultiCoils_0X"};
  struct Case {
    std::string line;
    std::size_t cursor;  // kEnd: at the end
    // Offset in the line where the replaced word begins. After a blank it is the place of a word
    // not yet typed: "Parity = " has nine characters and gives 9. It is checked even when no name
    // fits.
    std::size_t start;
    Names names;
  };
  // Only the text before the cursor selects names. In the mid-word row, cursor 6 follows two
  // blanks and "FC03", so the word starts at 2 and the rest of the name plays no part in the
  // match.
  const Case cases[] = {
      // A statement's first word: statement words, then methods, then properties.
      {"FC03_Re", kEnd, 0, {"FC03_ReadHoldingRegister_4X"}},
      {"fc03_re", kEnd, 0, {"FC03_ReadHoldingRegister_4X"}},
      {"FC0", kEnd, 0, fc0x},
      {"p", kEnd, 0, {"print", "Parity"}},
      {"  FC03_ReadHoldingRegister_4X", 6, 2, {"FC03_ReadHoldingRegister_4X"}},  // mid-word
      {"print", kEnd, 0, {"print"}},
      // What follows a statement word.
      {"print Resp", kEnd, 6, {"RespondTimeOut"}},
      {"print Open", kEnd, 6, {}},
      {"on FC03", kEnd, 3, {"FC03ReadHoldingRegisterRespond4X"}},
      {"off fc03", kEnd, 4, {"FC03ReadHoldingRegisterRespond4X"}},
      {"on FC03ReadHoldingRegisterRespond4X ec", kEnd, 36, {"echo"}},
      {"dialog e", kEnd, 7, {"enter", "esc"}},
      {"dialog ok e", kEnd, 10, {}},
      {"wait W", kEnd, 5, {}},
      {"echo F", kEnd, 5, {}},
      {"save F", kEnd, 5, {}},
      // Values: a property's own enumeration, a Boolean's true and false.
      {"Parity = ", kEnd, 9, {"None", "Odd", "Even"}},
      {"Parity=E", kEnd, 7, {"Even"}},
      {"BaudRate = BPS__1", kEnd, 11, {"BPS__14400", "BPS__19200"}},
      {"CommPort = COM6", kEnd, 11, {"COM6", "COM60", "COM61", "COM62", "COM63", "COM64"}},
      {"Parity = Even O", kEnd, 14, {}},
      {"NoSuchProperty = E", kEnd, 17, {}},
      {"FC05_ForceSingleCoil_0X 1 2 t", kEnd, 28, {"true"}},
      {"FC0F_ForceMultiCoils_0X 1 0 2 [true, f", kEnd, 37, {"false"}},
      {"FC0F_ForceMultiCoils_0X 1 0 2 [true] t", kEnd, 37, {}},
      {"FC03_ReadHoldingRegister_4X -C", kEnd, 29, {}},
      {"NoSuchMethod T", kEnd, 13, {}},
      // Nothing in a comment.
      {"echo x # FC0", kEnd, 9, {}},
      {"# FC0", kEnd, 2, {}},
  };
  for (const Case& c : cases) {
    // A cursor of kEnd appears in this trace as the largest std::size_t value, not as the line's
    // length.
    SCOPED_TRACE(c.line + " at " + std::to_string(c.cursor));
    const auto completion = CompleteStatement(c.line, c.cursor);
    EXPECT_EQ(completion.start, c.start);
    EXPECT_EQ(completion.names, c.names);
  }
}

// The first pair agrees up to "FC0" and parts at the fourth character. "enter" and "ESC" agree in
// one letter only, which is spelled as in "enter". An empty list and names with nothing in common
// both give an empty text.
TEST(CompletionTest, CommonStartIgnoresCaseAndSpellsAsTheFirstName) {
  EXPECT_EQ(CommonStart({"FC01_ReadCoilStatus_0X", "FC02_ReadInputStatus_1X"}), "FC0");
  EXPECT_EQ(CommonStart({"enter", "ESC"}), "e");
  EXPECT_EQ(CommonStart({"Even"}), "Even");
  EXPECT_EQ(CommonStart({"Odd", "Even"}), "");
  EXPECT_EQ(CommonStart({}), "");
}

TEST(CompletionTest, StatementWordsAreTheOnesTheParserKnows) {
  using namespace tolvane::host;
  // With the arguments each takes, none of them is taken for a method's name.
  for (std::string_view word : kStatementWords) {
    // A word without a branch here is parsed bare. When a word that needs arguments joins
    // kStatementWords, give it a branch too, so that the parser sees it in its full form.
    const std::string line = std::string(word) + (word == "print"    ? " CommStatus"
                                                  : word == "on"     ? " OnError echo x"
                                                  : word == "off"    ? " OnError"
                                                  : word == "sleep"  ? " 1"
                                                  : word == "size"   ? " 1 1"
                                                  : word == "save"   ? " f"
                                                  : word == "dialog" ? " ok"
                                                                     : "");
    SCOPED_TRACE(line);
    // This rules out the method-call form alone; it does not check which other form the parser
    // chose.
    EXPECT_FALSE(std::holds_alternative<statement::Call>(ParseStatement(line).form));
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
