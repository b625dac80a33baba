#include "tools/monitor/MonitorOptions.h"

#include <charconv>

#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::tools {

const char* const kMonitorUsage =
    "usage: tolvane monitor DEVICE [--settings TEXT] [--slave LIST] [--timeout MS]\n"
    "                       [--stats SECONDS] [--pcap FILE]\n"
    "\n"
    "Listens to a Modbus RTU line that others drive (a third adapter on the RS-485 pair) and\n"
    "prints one line per exchange. It never writes: the device is opened read-only, without a\n"
    "lock or exclusive mode, and RTS is dropped. Frames end at the 3.5-character silence of the\n"
    "rate; two frames in one burst are told apart by their function codes' lengths and CRCs.\n"
    "\n"
    "  --settings TEXT   line settings (default 9600,E,8,1)\n"
    "  --slave LIST      show only these slaves: 1,3,10-20\n"
    "  --timeout MS      a request without a reply begun within MS is no-reply (default 1000;\n"
    "                    set the master's own)\n"
    "  --stats SECONDS   every SECONDS, one line per slave and one for the bus\n"
    "  --pcap FILE       write every frame to FILE, a pcapng capture for Wireshark: requests\n"
    "                    outbound, replies inbound, as the master sees them\n"
    "\n"
    "Each line: TIME slave=S fc=F NAME [addr=A] [count=N] [value=V] [and=0x.. or=0x..]\n"
    "           [rtt=R.Rms] OUTCOME [frame=HEX]\n"
    "  OUTCOME  ok | exception=E NAME | bad-crc | no-reply | broadcast | reply-to-nobody\n"
    "  10:15:02.031 slave=17 fc=3 read-holding-registers addr=100 count=10 rtt=12.4ms ok\n"
    "  10:15:02.071 slave=17 fc=6 write-single-register addr=7 value=300 no-reply\n"
    "  10:15:02.091 slave=2 fc=3 read-holding-registers addr=0 count=1 rtt=9.0ms exception=2\n"
    "               illegal-data-address   (one line)\n"
    "Statistics: TIME stats slave=S requests=N replies=N no-reply=N bad-crc=N exceptions=N\n"
    "            rtt-p50=R.Rms rtt-p95=R.Rms load=L.L%   (and slave=all for the bus)\n"
    "Times are of the request's first byte, round trips to the reply's first byte; the format\n"
    "is in docs/capture.md. Says \"listening on DEVICE at SETTINGS\" on standard error once the\n"
    "line is open, and listens until SIGINT or SIGTERM.\n";

namespace {

bool ParseNumber(std::string_view text, unsigned long min, unsigned long max, unsigned long& out) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

// "1,3,10-20": addresses 0 to 255, single or as ranges.
bool ParseSlaves(const std::string& text, std::bitset<256>& slaves) {
  std::string_view rest = text;
  if (rest.empty()) return false;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t dash = item.find('-');
    unsigned long low = 0, high = 0;
    if (!ParseNumber(item.substr(0, dash), 0, 255, low)) return false;
    high = low;
    if (dash != std::string_view::npos &&
        (!ParseNumber(item.substr(dash + 1), 0, 255, high) || high < low)) {
      return false;
    }
    for (unsigned long s = low; s <= high; ++s) slaves.set(s);
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

}  // namespace

std::optional<MonitorOptions> ParseMonitorOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  MonitorOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
      } else if (i + 1 < args.size()) {
        out = args[++i];
      } else {
        error = name + " needs a value";
        return false;
      }
      if (out.empty()) error = name + " needs a value";
      return !out.empty();
    };
    auto number = [&](unsigned long min, unsigned long max, unsigned long& out) {
      std::string text;
      if (!value(text)) return false;
      if (ParseNumber(text, min, max, out)) return true;
      error = name + ": '" + text + "' is not a whole number from " + std::to_string(min) + " to " +
              std::to_string(max);
      return false;
    };
    unsigned long n = 0;
    if ((name == "--help" || name == "-h") && !inlineValue) {
      options.help = true;
    } else if (name == "--settings") {
      if (!value(options.settings)) return std::nullopt;
      try {
        port::ParseLineSettings(options.settings);
      } catch (const RuntimeFailure& failure) {
        error = "--settings: " + failure.Description();
        return std::nullopt;
      }
    } else if (name == "--slave") {
      std::string text;
      if (!value(text)) return std::nullopt;
      if (!ParseSlaves(text, options.slaves)) {
        error = "--slave: '" + text + "' is not a list of addresses 0 to 255 such as 1,3,10-20";
        return std::nullopt;
      }
      options.allSlaves = false;
    } else if (name == "--timeout") {
      if (!number(1, 600'000, n)) return std::nullopt;
      options.timeout = std::chrono::milliseconds(n);
    } else if (name == "--stats") {
      if (!number(1, 86'400, n)) return std::nullopt;
      options.stats = std::chrono::seconds(n);
    } else if (name == "--pcap") {
      if (!value(options.pcap)) return std::nullopt;
    } else if (name.size() > 1 && name[0] == '-') {
      error = "unknown option '" + args[i] + "'";
      return std::nullopt;
    } else if (!options.device.empty()) {
      error = "one device only, not also '" + args[i] + "'";
      return std::nullopt;
    } else {
      options.device = args[i];
    }
  }
  if (!options.help && options.device.empty()) {
    error = "give the DEVICE to listen on";
    return std::nullopt;
  }
  return options;
}

}  // namespace tolvane::tools
