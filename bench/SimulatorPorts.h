// Slave simulators (`tolvane slave --pty ...`), one process and one pseudo-terminal each; the
// control opens the path each one prints.
#pragma once

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace tolvane::bench {

class SimulatorPorts {
 public:
  // Starts `count` simulators with the extra options given; exits the program if one fails.
  SimulatorPorts(int count, const std::vector<std::string>& options) {
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> argv = {TOLVANE_PROGRAM, "slave", "--pty"};
      argv.insert(argv.end(), options.begin(), options.end());
      auto& slave = slaves_.emplace_back(std::make_unique<testing::PeerProcess>(argv));
      const std::string line = slave->ReadLine(std::chrono::seconds(20)).value_or("");
      if (line.rfind("PTY ", 0) != 0) {
        std::fprintf(stderr, "the slave simulator did not start: \"%s\"\n", line.c_str());
        std::exit(1);
      }
      paths_.push_back(line.substr(4));
    }
  }
  ~SimulatorPorts() {
    for (auto& slave : slaves_) slave->Signal(SIGTERM);
  }

  const std::string& Path(int i) const { return paths_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::unique_ptr<testing::PeerProcess>> slaves_;
  std::vector<std::string> paths_;
};

}  // namespace tolvane::bench
