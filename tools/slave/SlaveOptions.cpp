#include "tools/slave/SlaveOptions.h"

#include <limits>

#include "tools/OptionReader.h"

namespace tolvane::tools {

const char* const kSlaveUsage =
    "usage: tolvane slave (--pty | --device PATH [--settings TEXT] | --tcp [HOST:]PORT |\n"
    "                      --rfc2217 [HOST:]PORT) [--id LIST] [--live] [--pcap FILE]\n"
    "                      [fault options]\n"
    "\n"
    "A Modbus RTU slave for trying a master without hardware. It answers function codes 1, 2, 3,\n"
    "4, 5, 6, 15, 16 and 22 from tables of 65536 coils, discrete inputs, holding registers and\n"
    "input registers (discrete input k is on when k is odd, input register k holds k), one set\n"
    "of tables for each address it serves.\n"
    "\n"
    "  --pty             serve on a new pseudo-terminal; its path is printed as \"PTY <path>\"\n"
    "  --device PATH     serve on a serial port\n"
    "  --settings TEXT   line settings of the port (default 9600,E,8,1)\n"
    "  --tcp [HOST:]PORT serve RTU frames over TCP, one connection at a time, as behind a\n"
    "                    serial device server (HOST 127.0.0.1 unless given, [::1] for IPv6;\n"
    "                    PORT 0 picks a free one); prints \"TCP HOST:PORT\" once listening\n"
    "  --rfc2217 [HOST:]PORT  the same inside a Telnet COM-PORT-OPTION session (RFC 2217), as\n"
    "                    a device server's rfc2217 port: the settings the master sets are kept\n"
    "                    and confirmed; prints \"RFC2217 HOST:PORT\" once listening\n"
    "  --id LIST         the slave addresses served, 1 to 247: N, or addresses and ranges\n"
    "                    such as 1,2,5-9 (default 1)\n"
    "  --live            a few values move with the time t since the start; every address A\n"
    "                    serves: input registers 0-1 a float32, high word first, of\n"
    "                    100*A + 10*sin(2*pi*t/60s); input register 2 the whole seconds since\n"
    "                    the start (wrapping at 65536); input register 3 the address A; input\n"
    "                    registers 4-5 the float of 0-1, low word first; discrete input 0 on\n"
    "                    in odd seconds\n"
    "  --pcap FILE       write every frame received and sent to FILE, a pcapng capture for\n"
    "                    Wireshark (docs/capture.md)\n"
    "\n"
    "Fault options, for every address (each address counts its own requests from 1 among its\n"
    "good requests, broadcasts included, and its replies among the replies it sent):\n"
    "  --drop K          no reply to request K, 2K, 3K...\n"
    "  --corrupt K       damage the CRC of reply K, 2K, 3K...\n"
    "  --delay MS        wait MS milliseconds before each reply\n"
    "  --split N         write each reply in pieces of N bytes with a short pause between\n"
    "  --exception CODE  answer every request with exception CODE (1 to 255)\n"
    "  --pace BAUD       hold each reply until its last byte would leave a line at BAUD\n"
    "  --line-error K    with --rfc2217: notify a framing error ahead of reply K, 2K, 3K...\n"
    "\n"
    "Serves until SIGINT or SIGTERM.\n";

namespace {

// "[HOST:]PORT" of the option `name`: HOST a name, an IPv4 address or [IPv6]; PORT 0 to 65535.
bool ParseTcpAddress(const std::string& name, const std::string& text, SlaveOptions& options,
                     std::string& error) {
  std::string host = options.tcpHost;
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = name + ": '" + text + "' is not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      error = name + ": an IPv6 address goes in brackets, [" + host + "]:PORT";
      return false;
    }
  }
  unsigned long number = 0;
  if (host.empty() || !ParseWholeNumber(port, 0, 65535, number)) {
    error = name + ": '" + text + "' is not [HOST:]PORT with PORT from 0 to 65535";
    return false;
  }
  options.tcp = true;
  options.tcpHost = host;
  options.tcpPort = static_cast<std::uint16_t>(number);
  return true;
}

constexpr unsigned long kFirstAddress = 1;
constexpr unsigned long kLastAddress = 247;

}  // namespace

std::optional<SlaveOptions> ParseSlaveOptions(const std::vector<std::string>& args,
                                              std::string& error) {
  SlaveOptions options;
  bool settingsGiven = false;
  OptionReader option(args, error);
  while (option.Next()) {
    const std::string& name = option.Name();
    const bool inlineValue = option.HasInlineValue();
    constexpr unsigned long kUnsignedMax = std::numeric_limits<unsigned>::max();
    unsigned long n = 0;
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--pty" && !inlineValue) {
      options.pty = true;
    } else if (name == "--device") {
      if (!option.Value(options.device)) return std::nullopt;
      if (options.device.empty()) {
        error = "--device needs a path";
        return std::nullopt;
      }
    } else if (name == "--tcp" || name == "--rfc2217") {
      if (options.tcp && options.rfc2217 != (name == "--rfc2217")) {
        error = "--tcp and --rfc2217 exclude each other";
        return std::nullopt;
      }
      std::string text;
      if (!option.Value(text) || !ParseTcpAddress(name, text, options, error)) return std::nullopt;
      options.rfc2217 = name == "--rfc2217";
    } else if (name == "--settings") {
      if (!option.Value(options.settings)) return std::nullopt;
      settingsGiven = true;
    } else if (name == "--pcap") {
      if (!option.Value(options.pcap)) return std::nullopt;
      if (options.pcap.empty()) {
        error = "--pcap needs a file";
        return std::nullopt;
      }
    } else if (name == "--id") {
      std::string text;
      if (!option.Value(text) ||
          !ParseAddressList("--id", text, kFirstAddress, kLastAddress, options.ids, error))
        return std::nullopt;
    } else if (name == "--live" && !inlineValue) {
      options.live = true;
    } else if (name == "--drop") {
      if (!option.Number(1, kUnsignedMax, n)) return std::nullopt;
      options.faults.drop = static_cast<unsigned>(n);
    } else if (name == "--corrupt") {
      if (!option.Number(1, kUnsignedMax, n)) return std::nullopt;
      options.faults.corrupt = static_cast<unsigned>(n);
    } else if (name == "--delay") {
      if (!option.Number(0, 3'600'000, n)) return std::nullopt;
      options.faults.delayMs = static_cast<unsigned>(n);
    } else if (name == "--split") {
      if (!option.Number(1, 256, n)) return std::nullopt;
      options.faults.split = static_cast<unsigned>(n);
    } else if (name == "--exception") {
      if (!option.Number(1, 255, n)) return std::nullopt;
      options.faults.exception = static_cast<std::uint8_t>(n);
    } else if (name == "--pace") {
      if (!option.Number(50, 4'000'000, n)) return std::nullopt;
      options.faults.paceBaud = static_cast<unsigned>(n);
    } else if (name == "--line-error") {
      if (!option.Number(1, kUnsignedMax, n)) return std::nullopt;
      options.faults.lineError = static_cast<unsigned>(n);
    } else {
      error = "unknown option '" + option.Argument() + "'";
      return std::nullopt;
    }
  }
  if (options.help) return options;
  const int lines =
      (options.pty ? 1 : 0) + (options.device.empty() ? 0 : 1) + (options.tcp ? 1 : 0);
  const char* const tcpName = options.rfc2217 ? "--rfc2217" : "--tcp";
  if (lines != 1) {
    error = lines == 0    ? "give --pty, --device PATH, --tcp [HOST:]PORT or --rfc2217 [HOST:]PORT"
            : options.tcp ? std::string(tcpName) + " excludes --pty and --device"
                          : "--pty and --device exclude each other";
    return std::nullopt;
  }
  if ((options.pty || options.tcp) && settingsGiven) {
    error = options.rfc2217 ? "--settings applies to --device only (the master sets the line of "
                              "--rfc2217)"
                            : "--settings applies to --device only";
    return std::nullopt;
  }
  if (options.faults.lineError != 0 && !options.rfc2217) {
    error = "--line-error needs --rfc2217";
    return std::nullopt;
  }
  return options;
}

}  // namespace tolvane::tools
