// `tolvane slave` as a child of the test, on a pty (--pty) or a TCP port (--tcp 0), with more
// options as given; where it serves, as a port spec the control opens (empty if it did not start).
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tolvane::testing {

class Simulator {
 public:
  explicit Simulator(std::vector<std::string> options = {"--pty"}) {
    std::vector<std::string> argv = {std::string(TOLVANE_BINARY_DIR) + "/tolvane", "slave"};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(argv);
    const auto line = process_->ReadLine();
    if (!line) return;
    if (line->rfind("PTY ", 0) == 0) spec_ = line->substr(4);
    if (line->rfind("TCP ", 0) == 0) spec_ = "tcp://" + line->substr(4);
  }
  const std::string& Spec() const { return spec_; }
  // Ends it as a crash would: its end of the line goes at once.
  void Kill() {
    process_->Signal(SIGKILL);
    process_->Wait();
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string spec_;
};

}  // namespace tolvane::testing
