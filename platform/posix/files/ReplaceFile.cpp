/*
 * Replaces a file by writing a temporary one beside it and renaming that over the path.
 * Permissions, data, the optional flush and the close all come before the rename, so a failure in
 * any of them leaves the old file in place. Once the temporary file exists, failures go through
 * one lambda that cleans up and throws.
 */
#include "platform/posix/files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane::posix {

namespace {

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the cut below would leave an empty name.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void ReplaceFile(const std::string& path, std::string_view text, bool durable) {
  // rename works only within one file system, hence the same folder.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write");
  auto fail = [&](const char* what) {
    // Saved first, as close and unlink may change it.
    int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), what);
  };
  struct stat old {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // mkostemp creates the file as 0600, whatever the old one had.
  if (::fchmod(fd, mode) != 0) fail("cannot write");
  if (!WriteAll(fd, text)) fail("cannot write");
  if (durable && ::fsync(fd) != 0) fail("cannot write");
  int closing = fd;
  // Keeps fail from closing the descriptor a second time.
  fd = -1;
  if (::close(closing) != 0) fail("cannot write");
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace");
  if (!durable) return;
  // Makes the rename itself durable; the new file is in place either way.
  int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace tolvane::posix
