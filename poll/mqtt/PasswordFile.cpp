#include "poll/mqtt/Mqtt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::mqtt {

namespace {

constexpr std::size_t kMaxPassword = 65535;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  const std::string name = "password_file " + path;
  // O_NONBLOCK: a FIFO put in its place must not hang the start; it is refused below.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = name + " is not a regular file";
    return false;
  }
  // As ssh does with keys and libpq with .pgpass: the usual umask leaves a new file readable by
  // everyone, and a secret that anyone on the machine can read is no secret. A group may read
  // it, so that a service account can be given it.
  if ((status.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
    error = name + " may be read or changed by other users; allow its owner alone (chmod 600) " +
            "or its owner and group to read it (chmod 640)";
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos || text.size() > kMaxPassword + 2) break;
  }
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    error = name + ": its first line is empty";
    return false;
  }
  if (text.size() > kMaxPassword) {
    error = name + ": the password is longer than 65535 bytes";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = name + ": the password holds a NUL byte";
    return false;
  }
  password = std::move(text);
  return true;
}

}  // namespace tolvane::mqtt
