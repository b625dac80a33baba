#include "tools/monitor/MonitorOptions.h"

#include <cstdint>

#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tools/OptionReader.h"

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
    "  --slave LIST      show only these slaves: addresses 0 to 247 and ranges, 1,3,10-20\n"
    "  --timeout MS      a request without a reply begun within MS is no-reply (default 1000;\n"
    "                    set the master's own)\n"
    "  --stats SECONDS   every SECONDS and at the end, one line per slave and one for the bus\n"
    "  --pcap FILE       write every frame to FILE, a pcapng capture for Wireshark: requests\n"
    "                    outbound, replies inbound, as the master sees them\n"
    "\n"
    "Each line: TIME slave=S fc=F [NAME] [addr=A] [count=N] [value=V] [and=0x.. or=0x..]\n"
    "           [rtt=R.Rms] OUTCOME [frame=HEX]\n"
    "  OUTCOME  ok | exception=E [NAME] | bad-crc | no-reply | broadcast | reply-to-nobody\n"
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
    if ((name == "--help" || name == "-h") && !option.HasInlineValue()) {
      options.help = true;
    } else if (name == "--settings") {
      if (!text(options.settings)) return std::nullopt;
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
      for (const std::uint8_t slave : slaves) options.slaves.set(slave);
      options.allSlaves = false;
    } else if (name == "--timeout") {
      if (!option.Number(1, 600'000, n)) return std::nullopt;
      options.timeout = std::chrono::milliseconds(n);
    } else if (name == "--stats") {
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
