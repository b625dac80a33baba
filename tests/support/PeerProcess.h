// A peer program run as a child with its standard input and output on pipes: the test writes
// command lines and reads answer lines, each read bounded. Standard error stays the test's.
// Destruction closes the child's input, which asks it to end, and reaps it (killing it if it
// does not end within a bound).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class PeerProcess {
 public:
  // argv[0] is the program path. Throws std::runtime_error if it cannot be started.
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line the child prints, without its newline; nullopt if none comes within the bound
  // or the child ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Writes one command line and returns the answer line ("" if none came within the bound).
  // Sends a signal to the child (SIGTERM asks a server that ignores its input to end).
  void Signal(int number);
  std::string Ask(const std::string& command,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace tolvane::testing
