// The line editor of `tolvane run` on a terminal the test plays (TERM=xterm, a pseudo-terminal set
// up as a shell leaves it): a line printed while a statement is typed goes above it and the typed
// text is drawn again below, nothing lost or run together; a key left unfinished holds nothing up;
// history and tab completion work; the history file is kept across sessions, and a folder that
// cannot hold it costs one note.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"
#include "support/Screen.h"
#include "support/TerminalSession.h"

namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::testing::ScratchFolder;
using tolvane::testing::Screen;
using tolvane::testing::TerminalSession;

const std::string kTolvane = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
const std::string kPrompt = "tolvane> ";
const std::string kUp = "\x1b[A";
const std::string kEndOfFile = "\x04";

TerminalSession::Options Editing(const std::string& stateHome,
                                 std::vector<std::string> arguments = {}) {
  return {.program = kTolvane,
          .term = "xterm",
          .cooked = true,
          .stateHome = stateHome,
          .errorsOnTerminal = true,
          .arguments = std::move(arguments)};
}

std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The cursor's row shows the prompt and `typed`, the cursor after them.
bool Prompts(const Screen& screen, const std::string& typed) {
  return screen.LastRows(1) == std::vector<std::string>{Trimmed(kPrompt + typed)} &&
         screen.CursorColumn() == kPrompt.size() + typed.size();
}

std::string Show(const Screen& screen) {
  std::string text;
  for (const std::string& row : screen.Rows()) text += "|" + row + "\n";
  return text;
}

std::string Event(int transaction) {
  return "EVENT FC03ReadHoldingRegisterRespond4X TransactionID=" + std::to_string(transaction) +
         " CommStatus=2000 CommError=0 RegisterData=[42] RegistersCount=1";
}

// Waits until the cursor's row shows the prompt and `typed`, and the row above it `above` when
// given.
::testing::AssertionResult ShowsPrompt(TerminalSession& session, const std::string& typed,
                                       const std::optional<std::string>& above = std::nullopt) {
  const bool shown = session.WaitForScreen([&](const Screen& screen) {
    const std::vector<std::string> last = screen.LastRows(2);
    return Prompts(screen, typed) && (!above || (last.size() == 2 && last[0] == *above));
  });
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Show(session.Shown());
}

// Types a statement at an empty prompt and waits for the next one.
void Enter(TerminalSession& session, const std::string& statement) {
  session.Type(statement + "\r");
  ASSERT_TRUE(session.WaitForScreen([&](const Screen& screen) {
    const std::vector<std::string> rows = screen.Rows();
    return Prompts(screen, "") &&
           std::count(rows.begin(), rows.end(), Trimmed(kPrompt + statement)) > 0;
  })) << Show(session.Shown());
}

TEST(LineEditorTest, OutputWhileALineIsTypedGoesAboveItAndTheLineIsDrawnAgain) {
  ScratchFolder state("tolvane-editor");
  TerminalSession session(Editing(state.Folder().string(), {"--trace"}));
  ASSERT_TRUE(ShowsPrompt(session, ""));
  Enter(session, "OpenPort");
  Enter(session, "RespondTimeOut = 5000");
  session.HoldReplies();
  Enter(session, "FC03_ReadHoldingRegister_4X 1 0 1");

  // Half a statement typed when the reply comes: the trace line and the event stand on rows of
  // their own above it, and the prompt with the half statement is drawn again below them, once.
  session.Type("FC03_Re");
  ASSERT_TRUE(ShowsPrompt(session, "FC03_Re"));
  session.Answer();
  ASSERT_TRUE(ShowsPrompt(session, "FC03_Re", Event(1)));
  const std::vector<std::string> rows = session.Shown().Rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), kPrompt + "FC03_Re"), 1) << Show(session.Shown());
  EXPECT_TRUE(std::regex_match(
      session.Shown().LastRows(3)[0],
      std::regex(R"(\d\d:\d\d:\d\d\.\d{3} RX 01 03 02 00 2A [0-9A-F]{2} [0-9A-F]{2})")))
      << Show(session.Shown());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "RESULT FC03_ReadHoldingRegister_4X 1"), rows.end())
      << Show(session.Shown());

  // Tab completes the method's name; the up arrow recalls the statement before.
  session.Type("\t");
  EXPECT_TRUE(ShowsPrompt(session, "FC03_ReadHoldingRegister_4X "));
  session.Type(kUp);
  EXPECT_TRUE(ShowsPrompt(session, "FC03_ReadHoldingRegister_4X 1 0 1"));
  session.Type("\r");
  EXPECT_TRUE(ShowsPrompt(session, "", Event(2)));
  session.Type("quit\r");
  EXPECT_EQ(session.Wait(), 0);

  // Each statement once, as typed, the one run twice in a row once.
  EXPECT_EQ(state.Read("tolvane/history"),
            "OpenPort\nRespondTimeOut = 5000\nFC03_ReadHoldingRegister_4X 1 0 1\nquit\n");
}

TEST(LineEditorTest, AKeyThatDoesNotFinishHoldsTheLoopOnlyBriefly) {
  ScratchFolder state("tolvane-editor");
  TerminalSession session(Editing(state.Folder().string()));
  ASSERT_TRUE(ShowsPrompt(session, ""));
  // The quoting key with no key after it is dropped, not taken for the end of input: the prompt
  // is drawn again on the next row.
  session.Type("\x16");
  EXPECT_TRUE(session.WaitForScreen([](const Screen& screen) {
    return screen.LastRows(2) == std::vector<std::string>{"tolvane>", "tolvane>"} &&
           Prompts(screen, "");
  })) << Show(session.Shown());
  Enter(session, "OpenPort");
  Enter(session, "RespondTimeOut = 5000");
  session.HoldReplies();
  Enter(session, "FC03_ReadHoldingRegister_4X 1 0 1");
  // A lone Esc may begin a key's sequence; the event still prints with nothing more typed, and
  // the Esc is gone.
  session.Type("FC03_Re\x1b");
  ASSERT_TRUE(ShowsPrompt(session, "FC03_Re"));
  session.Answer();
  EXPECT_TRUE(ShowsPrompt(session, "FC03_Re", Event(1)));
  session.Type("ad");
  EXPECT_TRUE(ShowsPrompt(session, "FC03_Read"));
  session.Type("\x15quit\r");
  EXPECT_EQ(session.Wait(), 0);
}

TEST(LineEditorTest, TheHistoryOfEarlierSessionsIsRecalledAndEndOfFileEndsTheSession) {
  ScratchFolder state("tolvane-editor");
  std::filesystem::create_directories(state.Folder() / "tolvane");
  state.Write("tolvane/history", "echo earlier\nprint RespondTimeOut\n");
  TerminalSession session(Editing(state.Folder().string()));
  ASSERT_TRUE(ShowsPrompt(session, ""));
  session.Type(kUp);
  EXPECT_TRUE(ShowsPrompt(session, "print RespondTimeOut"));
  session.Type(kUp);
  EXPECT_TRUE(ShowsPrompt(session, "echo earlier"));
  session.Type("\r");
  EXPECT_TRUE(ShowsPrompt(session, "", "ECHO earlier"));
  // End of file at an empty prompt ends the session; the prompt is left on a line of its own.
  session.Type(kEndOfFile);
  EXPECT_EQ(session.WaitForExitWithoutInput(), 0);
  EXPECT_EQ(session.Shown().LastRows(2), (std::vector<std::string>{"tolvane>", ""}))
      << Show(session.Shown());
  EXPECT_EQ(state.Read("tolvane/history"), "echo earlier\nprint RespondTimeOut\necho earlier\n");
}

TEST(LineEditorTest, AHistoryFolderThatCannotBeMadeCostsOneNoteAndNothingElse) {
  ScratchFolder state("tolvane-editor");
  state.Write("file", "a file where the folder should be\n");
  const std::string home = state.Path("file") + "/state";
  TerminalSession session(Editing(home));
  ASSERT_TRUE(ShowsPrompt(session, ""));
  Enter(session, "echo one");
  Enter(session, "echo two");
  session.Type("quit\r");
  EXPECT_EQ(session.Wait(), 0);
  const std::vector<std::string> rows = session.Shown().Rows();
  const std::string note = "tolvane: history not kept in " + home +
                           "/tolvane/history: cannot make " + state.Path("file") +
                           "/state: Not a directory";
  const std::vector<std::string> expected = {kPrompt + "echo one", "ECHO one", note,
                                             kPrompt + "echo two", "ECHO two"};
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5), expected)
      << Show(session.Shown());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
