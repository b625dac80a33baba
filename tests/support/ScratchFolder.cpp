/*
 * Makes a uniquely named folder for a test, reads and writes whole files in it as raw bytes, and
 * deletes the tree when the object goes.
 */
#include "support/ScratchFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tolvane::testing {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // mkdtemp overwrites the six X characters in place, so the string must be writable and holds the
  // real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + " failed");
  folder_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // With an error code remove_all reports failure without a filesystem_error, which would end the
  // process if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void ScratchFolder::Write(const std::string& name, const std::string& text) const {
  std::ofstream(Path(name), std::ios::binary) << text;
}

std::string ScratchFolder::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ScratchFolder::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolvane::testing
