// The manual pages against what the program prints and what docs/ says: each sub-command's help
// stands in tolvane(1) as `tolvane NAME --help` prints it, and every option a help names is
// described on its docs page.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/Shell.h"
#include "tools/Usage.h"

namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::testing::RunShell;

// A file that cannot be opened gives an empty string rather than an error, so an empty result is
// what tests below check for.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
const std::string kPage = std::string(TOLVANE_BINARY_DIR) + "/man/man1/tolvane.1";

// The text a reader sees of the no-fill block that follows `.SS "tolvane NAME"`.
std::string ShownHelp(const std::string& page, const std::string& name) {
  // The closing quote and line end belong to the search text, so a name that is merely the
  // beginning of another sub-command's name does not match that one's heading.
  const std::size_t heading = page.find(".SS \"tolvane " + name + "\"\n");
  if (heading == std::string::npos) return "(no section for " + name + ")";
  const std::size_t from = page.find(".nf\n", heading);
  const std::size_t to = page.find("\n.fi\n", from);
  // The 4 is the length of ".nf" with its line end. Ending at to + 1 keeps the last help line's
  // own line end, which the search for ".fi" matched as its first character.
  std::istringstream block(page.substr(from + 4, to + 1 - (from + 4)));
  std::string shown;
  for (std::string line; std::getline(block, line);) {
    // In roff a leading \& keeps a line that begins with a dot or an apostrophe from being read as
    // a request; it prints nothing, so it is dropped.
    if (line.starts_with("\\&")) line.erase(0, 2);
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Two escapes are undone, \- to a hyphen and \e to a backslash, so \-\-help reads --help.
      // Other backslashes stay as they are and would show up as a difference from the help.
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
        shown += line[i + 1] == '-' ? '-' : '\\';
        ++i;
      } else {
        shown += line[i];
      }
    }
    shown += '\n';
  }
  return shown;
}

std::set<std::string> OptionsIn(const std::string& text) {
  // The character before the dashes may be neither a word character nor a hyphen, so "a--b" yields
  // nothing. It is matched too, which is why the second group, the bare option, is collected.
  static const std::regex option(R"((^|[^-\w])(--[a-z][a-z0-9-]*))");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    found.insert((*it)[2]);
  }
  return found;
}

TEST(ManPageTest, EverySubCommandOfTheHelpHasItsHelpInThePage) {
  const auto listed = RunShell(kProgram + " --help");
  ASSERT_EQ(listed.status, 0);
  const std::string page = ReadWhole(kPage);
  ASSERT_FALSE(page.empty()) << kPage;
  // The sub-commands as a user learns them: the lines under "Sub-commands:".
  std::istringstream lines(listed.output.substr(listed.output.find("Sub-commands:\n")));
  // An entry is indented by exactly two spaces and has a lower-case name followed by a space. The
  // heading and deeper-indented lines do not fit and are skipped; the first empty line ends the
  // list.
  static const std::regex entry(R"(^  ([a-z]+) .*)");
  int seen = 0;
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    const std::string name = match[1];
    const auto help = RunShell(kProgram + " " + name + " --help");
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(ShownHelp(page, name), help.output) << "tolvane " << name << " --help";
    ++seen;
  }
  // Comparing with the command table catches a command that the help leaves out, and a list from
  // which no entry was read.
  EXPECT_EQ(seen, static_cast<int>(tolvane::tools::Commands().size()));
}

TEST(ManPageTest, TheSynopsisIsTheHelpsOwn) {
  const std::string page = ReadWhole(kPage);
  for (const auto& command : tolvane::tools::Commands()) {
    // Takes the first synopsis line without its two-column indent: for "  ab" and a line end at 4,
    // the length is 4 - 2 = 2, giving "ab".
    std::string first(command.synopsis.substr(2, command.synopsis.find('\n') - 2));
    std::string escaped;
    for (char c : first) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    // The line ends on both sides make this a match of a whole line, with each hyphen written as
    // \- the way the page has it.
    EXPECT_NE(page.find("\n" + escaped + "\n"), std::string::npos) << first;
  }
}

TEST(ManPageTest, EveryOptionOfAHelpIsOnItsDocsPage) {
  for (const auto& command : tolvane::tools::Commands()) {
    if (command.docs.empty()) continue;
    const std::string docs =
        ReadWhole(std::string(TOLVANE_SOURCE_DIR) + "/docs/" + std::string(command.docs));
    ASSERT_FALSE(docs.empty()) << command.docs;
    const std::set<std::string> described = OptionsIn(docs);
    // The check runs one way: a docs page may describe options that the help does not name.
    for (const std::string& option : OptionsIn(std::string(command.help))) {
      if (option == "--help") continue;
      EXPECT_TRUE(described.contains(option)) << "tolvane " << command.name << " --help names "
                                              << option << ", docs/" << command.docs << " does not";
    }
  }
}

TEST(ManPageTest, TheConfigPageHoldsEveryKeyOfTheExample) {
  const std::string page =
      ReadWhole(std::string(TOLVANE_BINARY_DIR) + "/man/man5/tolvane-poll.toml.5");
  const std::string example = ReadWhole(std::string(TOLVANE_SOURCE_DIR) + "/examples/poll.toml");
  ASSERT_FALSE(page.empty());
  // A key is a lower-case name that starts a line, blanks aside, and is followed by an equals
  // sign. Table headings and lines commented out with # are passed over.
  static const std::regex key(R"((^|\n)\s*([a-z_]+)\s*=)");
  int keys = 0;
  for (std::sregex_iterator it(example.begin(), example.end(), key), end; it != end; ++it) {
    const std::string name = (*it)[2];
    EXPECT_NE(page.find(".TP\n\\fB" + name + "\\fP"), std::string::npos) << name;
    ++keys;
  }
  // Guards against a loop that checked nothing, as when the example cannot be read. A key that
  // occurs twice counts twice.
  EXPECT_GT(keys, 5);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
