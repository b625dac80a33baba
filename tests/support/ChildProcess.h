// A program run as a child with its standard output and standard error on pipes (standard input
// from /dev/null, or a pipe the test writes), for tests of the command line. Every read and wait is
// bounded. Destruction kills a child that is still running and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class ChildProcess {
 public:
  // argv[0] is the program path. Throws std::runtime_error if it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, bool pipeInput = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its newline; nullopt if none comes within the bound
  // or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  // With pipeInput: writes to the child's standard input (all of it; throws if it is gone), and
  // ends that input.
  void WriteInput(const std::string& text);
  void CloseInput();
  // Reads both streams to their end and reaps the child: its exit status (128 + the signal when a
  // signal ended it), or nullopt when it has not ended within the bound.
  std::optional<int> Wait(std::chrono::milliseconds bound = std::chrono::seconds(30));

  // Everything read so far that ReadLine has not returned, and all of standard error.
  const std::string& Output() const { return out_; }
  const std::string& Errors() const { return err_; }

 private:
  // One poll over the open streams; false when the bound passed with nothing read.
  bool Pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int inFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace tolvane::testing
