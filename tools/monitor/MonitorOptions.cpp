/*
 * Reads the command line of the monitor one argument at a time into a MonitorOptions, starting
 * from its defaults. Values are checked as they are read, and a bad one ends the parsing with no
 * options and a message in error. What is not an option is taken as the device: at most one may be
 * given, and it may be missing only with help.
 */
#include "tools/monitor/MonitorOptions.h"

#include <cstdint>

#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tools/OptionReader.h"

namespace tolvane::tools {

namespace {

// Addresses a frame can carry: 0 for a broadcast, 1 to 247 for a slave.
constexpr unsigned long kLastAddress = 247;

}  // namespace

std::optional<MonitorOptions> ParseMonitorOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  MonitorOptions options;
  OptionReader option(args, error);
  // An option whose value may not be empty.
  const auto text = [&](std::string& out) {
    if (!option.Value(out)) return false;
    if (out.empty()) error = option.Name() + " needs a value";
    return !out.empty();
  };
  while (option.Next()) {
    const std::string& name = option.Name();
    unsigned long n = 0;
    // Help does not end the loop, so a bad argument after it is still an error. With a value
    // attached, --help falls through to the unknown options.
    if ((name == "--help" || name == "-h") && !option.HasInlineValue()) {
      options.help = true;
    } else if (name == "--settings") {
      if (!text(options.settings)) return std::nullopt;
      // Parsed here only to check it: the text is what is kept, and MonitorCommand parses it
      // again.
      try {
        port::ParseLineSettings(options.settings);
      } catch (const RuntimeFailure& failure) {
        error = "--settings: " + failure.Description();
        return std::nullopt;
      }
    } else if (name == "--slave") {
      std::string list;
      std::vector<std::uint8_t> slaves;
      if (!option.Value(list) || !ParseAddressList(name, list, 0, kLastAddress, slaves, error)) {
        return std::nullopt;
      }
      // Lists add up: --slave 1 --slave 5 shows both.
      for (const std::uint8_t slave : slaves) options.slaves.set(slave);
      options.allSlaves = false;
    } else if (name == "--timeout") {
      if (!option.Number(1, 600'000, n)) return std::nullopt;
      options.timeout = std::chrono::milliseconds(n);
    } else if (name == "--stats") {
      // 0 is refused, as it stands for no statistics in MonitorOptions.
      if (!option.Number(1, 86'400, n)) return std::nullopt;
      options.stats = std::chrono::seconds(n);
    } else if (name == "--pcap") {
      if (!text(options.pcap)) return std::nullopt;
    } else if (name.size() > 1 && name[0] == '-') {
      error = "unknown option '" + option.Argument() + "'";
      return std::nullopt;
    } else if (!options.device.empty()) {
      error = "one device only, not also '" + option.Argument() + "'";
      return std::nullopt;
    } else {
      options.device = option.Argument();
    }
  }
  if (!options.help && options.device.empty()) {
    error = "give the DEVICE to listen on";
    return std::nullopt;
  }
  return options;
}

}  // namespace tolvane::tools
