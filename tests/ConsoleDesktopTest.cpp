// The console desktop: message-box and dialog lines, pressing the open dialog, and the drawing of
// a dialog on a terminal.
#include "tolvane/platform/posix/ConsoleDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "about/frmAbout.h"
#include "platform/posix/console/DialogDrawing.h"
#include "tolvane/Version.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using about::frmAbout;
using posix::ConsoleDesktop;
using posix::DisplayWidth;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The load line the About dialog must print, with the version taken from kVersion so that a new
// version needs no change here.
const std::string kLoad =
    "DIALOG LOAD caption=\"关于(About:) Tolvane Modbus RTU Master\" title=\"Tolvane Modbus RTU "
    "Master\" version=\"版本(Ver:) " +
    std::string(kVersion) + "\" topmost=1";

// The desktop's callback captures this, so a Console must not be copied or moved. Since lines is
// declared first, it is destroyed last and is still there if the desktop prints while being torn
// down.
struct Console {
  std::vector<std::string> lines;
  ConsoleDesktop desktop{[this](const std::string& line) { lines.push_back(line); }, false};
};

TEST(ConsoleDesktop, TheAboutDialogPrintsItsLoadEachShowAndItsClosing) {
  for (const char* press : {"ok", "enter", "esc", "close"}) {
    SCOPED_TRACE(press);
    Console console;
    EXPECT_FALSE(console.desktop.PressDialog(press));  // nothing open yet
    frmAbout::Obtain(console.desktop).Show();
    // The second Obtain() must find the dialog already loaded: two shows are expected, but only
    // one load line.
    frmAbout::Obtain(console.desktop).Show();
    EXPECT_TRUE(console.desktop.PressDialog(press));
    // Closing has to clear the current dialog, or the next button's turn, with a new Console,
    // would print no load line.
    EXPECT_EQ(frmAbout::Current(), nullptr);
    EXPECT_FALSE(console.desktop.PressDialog(press));
    EXPECT_THAT(console.lines, ElementsAre(kLoad, "DIALOG SHOW", "DIALOG SHOW", "DIALOG CLOSED"));
  }
}

TEST(ConsoleDesktop, MessageBoxesAndUnknownButtons) {
  Console console;
  console.desktop.MsgBox(48, "6 @ OnComm", "say \"no\" \\ twice");
  EXPECT_THAT(console.lines, ElementsAre("MSGBOX 48 \"6 @ OnComm\" \"say \\\"no\\\" \\\\ twice\""));
  console.lines.clear();
  // Control characters must come out as escapes: a raw newline would split the message over two
  // lines, and a raw escape sequence would act on the terminal.
  console.desktop.MsgBox(48, "8010 @ OpenPort", "Device not available: /dev/a\nb\x1b[2J\t");
  EXPECT_THAT(
      console.lines,
      ElementsAre("MSGBOX 48 \"8010 @ OpenPort\" \"Device not available: /dev/a\\nb\\x1B[2J\\t\""));
  // An unknown button throws even with no dialog open, whereas a known one merely returns false
  // then.
  EXPECT_THROW(console.desktop.PressDialog("OK!"), std::invalid_argument);
}

TEST(ConsoleDesktop, ADialogOutlivingItsDesktopIsSafeAndSilent) {
  std::vector<std::string> lines;
  auto desktop = std::make_unique<ConsoleDesktop>(
      [&](const std::string& line) { lines.push_back(line); }, false);
  std::unique_ptr<DialogWindow> window = desktop->CreateDialogWindow(1000, 1000);
  // The window now outlives its desktop; the calls below must neither reach the destroyed object
  // nor print.
  desktop.reset();
  window->Show();
  window->Close();
  EXPECT_THAT(lines, IsEmpty());
}

TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNotAtAll) {
  struct Case {
    const char* text;
    int width;
  };
  // Widths are terminal columns, not bytes or characters. The version row adds 4 for its two wide
  // characters, 6 for "(Ver:)", 1 for the blank and 5 for the number, 16 in all.
  const std::vector<Case> cases = {
      {"", 0},
      {"OK", 2},
      {"确定", 4},
      {"版本(Ver:) 2.0.3", 16},
      {"，。", 4},          // full-width punctuation
      {"e\xCC\x81", 1},     // e and a combining acute accent
      {"\xFF\xFE", 2},      // not UTF-8: one column a byte
      {"\xE7\xA1", 2},      // a cut-off sequence
      {"한국어", 6},        // Hangul
      {"\xEF\xBC\xA1", 2},  // full-width A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.width);
  }
}

TEST(DialogDrawing, ShowsEveryTextInAFrameOfEvenLines) {
  std::vector<std::string> lines;
  ConsoleDesktop desktop([&](const std::string& line) { lines.push_back(line); }, true);
  frmAbout::Obtain(desktop).Show();
  desktop.PressDialog("close");

  // LOAD, SHOW, the drawing, CLOSED.
  ASSERT_GT(lines.size(), 4u);
  // Skips the load and show lines in front and the closing line at the end. The size check above
  // leaves at least two lines, so front() is valid.
  std::vector<std::string> drawing(lines.begin() + 2, lines.end() - 1);
  EXPECT_EQ(lines.back(), "DIALOG CLOSED");
  std::string all;
  for (const std::string& line : drawing) {
    EXPECT_EQ(DisplayWidth(line), DisplayWidth(drawing.front())) << line;
    // Lines are joined with their frame edges, so a text wrapped over two lines would not be found
    // below.
    all += line;
  }
  EXPECT_THAT(all, AllOf(HasSubstr("关于(About:) Tolvane"), HasSubstr("Tolvane Modbus RTU Master"),
                         HasSubstr("版本(Ver:) " + std::string(kVersion)), HasSubstr("[ 确定 ]"),
                         HasSubstr("该Modbus控件")));
}

// The expected drawing works out at 120 units a column and 240 a row: 1200 by 960 gives 10 columns
// and 4 rows, or 12 by 6 with the frame.
TEST(DialogDrawing, WideTextIsWrappedWithoutSplittingACharacter) {
  class Plain : public DialogWindow {
   public:
    Plain() : DialogWindow(1200, 960) {}
  } window;
  // Four columns wide: "确定确定" needs two lines of two characters each; a label ending on an
  // odd column must not cut its next wide character in half.
  window.AddLabel({"a", {0, 0, 480, 480}, "确定确定"});
  // Starts at column 1 and is three columns wide: "x" and one wide character fill it, so the
  // second wide one moves to the next row.
  window.AddLabel({"b", {120, 480, 360, 480}, "x确定"});
  std::vector<std::string> drawing = posix::DrawDialog(window);
  ASSERT_EQ(drawing.size(), 6u);
  for (const std::string& line : drawing) EXPECT_EQ(DisplayWidth(line), 12) << line;
  EXPECT_EQ(drawing[1], "|确定      |");
  EXPECT_EQ(drawing[2], "|确定      |");
  EXPECT_EQ(drawing[3], "| x确      |");
  EXPECT_EQ(drawing[4], "| 定       |");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
