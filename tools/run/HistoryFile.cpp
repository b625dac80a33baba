/*
 * Keeps typed statements in a text file that is read whole and rewritten whole. Add loads what the
 * file holds at that moment, appends one statement, trims from the oldest end and replaces the
 * file. Nothing is cached between calls, but two sessions adding at the same moment are not locked
 * against each other.
 */
#include "tools/run/HistoryFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/posix/files/ReplaceFile.h"

namespace tolvane::tools {

namespace {

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// Makes every missing folder of path's parent, as mkdir -p would.
void MakeFolders(const std::string& path) {
  // The search starts past the leading slash and handles only text before a slash, so
  // "/a/b/history" makes /a and /a/b but not the file's name.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
    }
  }
}

}  // namespace

std::string HistoryFile::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (IsAbsolute(state)) return std::string(state) + "/tolvane/history";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.local/state/tolvane/history";
  return {};
}

std::vector<std::string> HistoryFile::Load() const {
  std::vector<std::string> entries;
  if (path_.empty()) return entries;
  std::ifstream file(path_, std::ios::binary);
  if (!file) return entries;
  file.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which would become a huge size if it were not raised to 0.
  const auto size = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
  const bool cut = size > kMaxBytes;
  file.seekg(cut ? static_cast<std::streamoff>(size - kMaxBytes) : 0);
  std::string line;
  if (cut) std::getline(file, line);  // the first line read is only the end of one
  while (std::getline(file, line)) {
    if (!line.empty()) entries.push_back(line);
  }
  if (entries.size() > kMaxEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
  }
  return entries;
}

void HistoryFile::Add(std::string_view statement) const {
  if (path_.empty() || statement.find_first_not_of(" \t") == std::string_view::npos ||
      statement.find_first_of("\r\n") != std::string_view::npos) {
    return;
  }
  std::vector<std::string> entries = Load();
  if (!entries.empty() && entries.back() == statement) return;
  entries.emplace_back(statement);
  // With 1001 entries this is 1, which leaves out the oldest.
  const std::size_t first = entries.size() > kMaxEntries ? entries.size() - kMaxEntries : 0;
  std::string text;
  for (std::size_t i = first; i < entries.size(); ++i) text += entries[i] + '\n';
  MakeFolders(path_);
  // Losing the newest entries in a crash is acceptable; a stall on every statement typed is not.
  posix::ReplaceFile(path_, text, false);
}

}  // namespace tolvane::tools
