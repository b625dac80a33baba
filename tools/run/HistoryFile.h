// The statements typed at a terminal, kept across sessions in a small text file that a person can
// read and edit: one statement a line, oldest first, at most kMaxEntries of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tools {

class HistoryFile {
 public:
  static constexpr std::size_t kMaxEntries = 1000;
  // A file edited by hand to something larger is read from its last part only.
  static constexpr std::size_t kMaxBytes = 1024 * 1024;

  // $XDG_STATE_HOME/tolvane/history, or $HOME/.local/state/tolvane/history when XDG_STATE_HOME is
  // unset or not an absolute path; empty when HOME is not one either.
  static std::string DefaultPath();

  // An empty path keeps nothing: Load finds nothing, Add does nothing.
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // The statements kept, oldest first; none when the file is missing or unreadable.
  std::vector<std::string> Load() const;

  // Adds one statement after those the file holds now (another session may have added some
  // since), drops the oldest beyond kMaxEntries and replaces the file whole, making its folder if
  // needed (private to the user). A blank statement, one with a line break, or one the same as
  // the newest kept is not added. Throws std::system_error naming what failed; the file is then
  // as it was.
  void Add(std::string_view statement) const;

 private:
  std::string path_;
};

}  // namespace tolvane::tools
