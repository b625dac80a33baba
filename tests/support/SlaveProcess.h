// `tolvane slave --pty` as a test's child: the simulator on a pty of its own, for tests that run
// the tolvane program against it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tolvane::testing {

class SlaveProcess {
 public:
  // `program` is the tolvane program; `options` follow `slave --pty`.
  SlaveProcess(const std::string& program, std::vector<std::string> options) {
    options.insert(options.begin(), {program, "slave", "--pty"});
    child_ = std::make_unique<ChildProcess>(options);
    const auto first = child_->ReadLine();
    if (!first || !first->starts_with("PTY ")) {
      throw std::runtime_error("tolvane slave did not start: " + child_->Errors());
    }
    pty_ = first->substr(4);
  }
  const std::string& Pty() const { return pty_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string pty_;
};

}  // namespace tolvane::testing
