// The command line of `tolvane slave`: its options (the usage text is in tools/Usage.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "slave/Slave.h"

namespace tolvane::tools {

// The options of `tolvane slave`.
struct SlaveOptions {
  bool pty = false;
  std::string device;
  bool tcp = false;
  // --rfc2217: on TCP (tcpHost, tcpPort), inside a Telnet COM-PORT-OPTION session.
  bool rfc2217 = false;
  std::string tcpHost = "127.0.0.1";
  std::uint16_t tcpPort = 0;  // 0: any free one
  std::string settings = "9600,E,8,1";
  // --id LIST: ascending, each once.
  std::vector<std::uint8_t> ids{1};
  // --live: a few values move with time.
  bool live = false;
  slave::FaultOptions faults;
  std::string pcap;  // a capture file to write, empty for none
  bool help = false;
};

// Parses the arguments after `slave`; on a bad one returns nullopt and sets `error` to a message
// that names it.
std::optional<SlaveOptions> ParseSlaveOptions(const std::vector<std::string>& args,
                                              std::string& error);

}  // namespace tolvane::tools
