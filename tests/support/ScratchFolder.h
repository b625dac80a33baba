// A folder of its own for a test under the system's temporary folder, removed with everything in
// it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

class ScratchFolder {
 public:
  // `prefix` names the folder ("formfile" gives /tmp/formfile-XXXXXX). Throws if it cannot be made.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;
  // The names of the files in it, sorted.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tolvane::testing
