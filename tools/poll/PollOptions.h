// The command line of `tolvane poll`: its options (the usage text is in tools/Usage.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::tools {

struct PollOptions {
  std::string config;
  bool once = false;
  bool check = false;
  std::optional<std::chrono::milliseconds> runFor;
  std::optional<std::chrono::milliseconds> stats;
  // --port LINE=SPEC: the line opens SPEC instead of the config's port, in the order given.
  std::vector<std::pair<std::string, std::string>> ports;
  std::string pcap;  // a capture file to write, empty for none
  bool help = false;
};

// Parses the arguments after `poll`; on a bad one returns nullopt and sets `error` to a message
// that names it.
std::optional<PollOptions> ParsePollOptions(const std::vector<std::string>& args,
                                            std::string& error);

}  // namespace tolvane::tools
