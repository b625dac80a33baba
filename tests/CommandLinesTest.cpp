/*
 * Feeds text to a CommandLines reader in arbitrary pieces and checks which whole lines reach its
 * first callback, and how often the second one reports an overlong line.
 */
#include "poll/CommandLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/WriteCommand.h"

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

struct Collected {
  std::vector<std::string> lines;
  int tooLong = 0;
  CommandLines reader{[this](std::string_view line) { lines.emplace_back(line); },
                      [this] { ++tooLong; }};
};

TEST(CommandLines, SplitsLinesAcrossPiecesAndSkipsBlankOnes) {
  Collected c;
  c.reader.Feed("{\"a\"");
  c.reader.Feed(":1}\r\n\n   \n{\"b\":2}\n{\"c\"");
  // No newline has followed, so this line stays pending until End() hands it over.
  c.reader.Feed(":3}");
  EXPECT_THAT(c.lines, ::testing::ElementsAre("{\"a\":1}", "{\"b\":2}"));
  c.reader.End();
  EXPECT_THAT(c.lines, ::testing::ElementsAre("{\"a\":1}", "{\"b\":2}", "{\"c\":3}"));
  EXPECT_EQ(c.tooLong, 0);
}

TEST(CommandLines, ALineTooLongIsSaidOnceAndSkippedWholeWithoutHoldingIt) {
  Collected c;
  c.reader.Feed(std::string(kMaxCommandLength, 'x'));  // at the bound: still a line
  c.reader.Feed("\n");
  // With the "yyy" below, these pieces form one line of 100,003 characters, reported once; its
  // newline ends the skipping.
  for (int i = 0; i < 100; ++i) c.reader.Feed(std::string(1000, 'y'));
  c.reader.Feed("yyy\nnext\n");
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].size(), kMaxCommandLength);
  EXPECT_EQ(c.lines[1], "next");
  EXPECT_EQ(c.tooLong, 1);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
