// The command line of `tolvane monitor`: its options (the usage text is in tools/Usage.cpp).
#pragma once

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tools {

struct MonitorOptions {
  std::string device;
  std::string settings = "9600,E,8,1";
  // The slaves whose exchanges are shown; all when none is given.
  std::bitset<256> slaves;
  bool allSlaves = true;
  std::string pcap;               // empty for none
  std::chrono::seconds stats{0};  // 0: none
  std::chrono::milliseconds timeout{1000};
  bool help = false;
};

// Parses the arguments after `monitor`; on a bad one returns nullopt and sets `error` to a
// message that names it.
std::optional<MonitorOptions> ParseMonitorOptions(const std::vector<std::string>& args,
                                                  std::string& error);

}  // namespace tolvane::tools
