// The history file of the line editor: where it lives, what it keeps, its bound, and that a
// failure leaves it as it was.
#include "tools/run/HistoryFile.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/ScratchFolder.h"

namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::tools::HistoryFile;
using Entries = std::vector<std::string>;

// Sets an environment variable for the scope, or unsets it for nullopt.
class Environment {
 public:
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~Environment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HistoryFileTest, DefaultPathFollowsTheStateFolderOrHome) {
  struct Case {
    std::optional<std::string> state, home;
    std::string path;
  };
  const Case cases[] = {
      {"/s", "/h", "/s/tolvane/history"},
      {std::nullopt, "/h", "/h/.local/state/tolvane/history"},
      {"", "/h", "/h/.local/state/tolvane/history"},
      {"relative", "/h", "/h/.local/state/tolvane/history"},  // only an absolute path counts
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "relative", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    Environment state("XDG_STATE_HOME", c.state);
    Environment home("HOME", c.home);
    EXPECT_EQ(HistoryFile::DefaultPath(), c.path);
  }
}

TEST(HistoryFileTest, KeepsEachStatementOnceInOrderAfterWhatOthersAdded) {
  tolvane::testing::ScratchFolder folder("history");
  const HistoryFile history(folder.Path("a/b/history"));
  EXPECT_EQ(history.Load(), Entries{});  // missing: nothing, and no failure
  for (const char* statement : {"OpenPort", "OpenPort", "  ", "", "two\nlines", "echo x"}) {
    history.Add(statement);
  }
  // Another session adds meanwhile; each Add reads the file first.
  HistoryFile(folder.Path("a/b/history")).Add("print CommStatus");
  history.Add("OpenPort");
  EXPECT_EQ(folder.Read("a/b/history"), "OpenPort\necho x\nprint CommStatus\nOpenPort\n");
  EXPECT_EQ(history.Load(), (Entries{"OpenPort", "echo x", "print CommStatus", "OpenPort"}));
  struct stat info {};
  ASSERT_EQ(::stat(folder.Path("a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.Files(), Entries{"a"});  // no temporary file left beside it
}

TEST(HistoryFileTest, KeepsTheNewestWithinItsBound) {
  tolvane::testing::ScratchFolder folder("history");
  std::string text;
  for (std::size_t i = 0; i < HistoryFile::kMaxEntries + 10; ++i) {
    text += "echo " + std::to_string(i) + "\n";
  }
  folder.Write("history", text);
  const HistoryFile history(folder.Path("history"));
  Entries loaded = history.Load();
  ASSERT_EQ(loaded.size(), HistoryFile::kMaxEntries);
  EXPECT_EQ(loaded.front(), "echo 10");
  history.Add("quit");
  loaded = history.Load();
  ASSERT_EQ(loaded.size(), HistoryFile::kMaxEntries);
  EXPECT_EQ(loaded.front(), "echo 11");
  EXPECT_EQ(loaded.back(), "quit");

  // A file grown beyond any bound by hand is read from its end, from a whole line on.
  folder.Write("history", std::string(HistoryFile::kMaxBytes, 'x') + "\necho last\n");
  EXPECT_EQ(history.Load(), Entries{"echo last"});
}

TEST(HistoryFileTest, AFailureNamesItsCauseAndChangesNothing) {
  tolvane::testing::ScratchFolder folder("history");
  folder.Write("file", "not a folder\n");
  try {
    HistoryFile(folder.Path("file/tolvane/history")).Add("OpenPort");
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot make " + folder.Path("file") + "/tolvane: Not a directory");
  }
  EXPECT_EQ(folder.Read("file"), "not a folder\n");

  // A history path that is a folder: it cannot be replaced, and stays.
  std::filesystem::create_directories(folder.Path("kept/history"));
  folder.Write("kept/history/inside", "x");
  EXPECT_THROW(HistoryFile(folder.Path("kept/history")).Add("OpenPort"), std::system_error);
  EXPECT_EQ(folder.Read("kept/history/inside"), "x");
  EXPECT_EQ(HistoryFile(folder.Path("kept/history")).Load(), Entries{});

  // No path: nothing kept, nothing to fail.
  EXPECT_NO_THROW(HistoryFile("").Add("OpenPort"));
  EXPECT_EQ(HistoryFile("").Load(), Entries{});
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
