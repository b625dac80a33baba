/*
 * Turns the arguments of `tolvane slave` into one SlaveOptions, or into an error text and no
 * options. A single loop over OptionReader checks each option's own value and stores it; what
 * depends on several options together waits until the loop has ended, so the order on the command
 * line does not matter there. The TCP options go through ParseTcpAddress, which fills in host and
 * port. The text of --settings is only stored here; SlaveCommand parses it before it opens the
 * device.
 */
#include "tools/slave/SlaveOptions.h"

#include <limits>

#include "tools/OptionReader.h"

namespace tolvane::tools {

namespace {

// "[HOST:]PORT" of the option `name`: HOST a name, an IPv4 address or [IPv6]; PORT 0 to 65535.
bool ParseTcpAddress(const std::string& name, const std::string& text, SlaveOptions& options,
                     std::string& error) {
  // A bare port keeps the host already in options, be it the initial one or that of an earlier
  // --tcp.
  std::string host = options.tcpHost;
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The size test comes before text[close + 1] is read, so "[::1]" with nothing after it is
    // refused. For "[::1]:502", close is 4, the host "::1" and the port "502".
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = name + ": '" + text + "' is not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The split is at the last colon, so "::1:502" gives the host "::1"; a colon left in the host
    // means an address without its brackets.
    if (host.find(':') != std::string::npos) {
      error = name + ": an IPv6 address goes in brackets, [" + host + "]:PORT";
      return false;
    }
  }
  unsigned long number = 0;
  // The empty host catches ":502" and "[]:502". Nothing in options has changed up to here, so a
  // failure leaves them as they were.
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

// A repeated option replaces its earlier value. After --help the remaining arguments are still
// read, so an unknown one among them is still an error.
std::optional<SlaveOptions> ParseSlaveOptions(const std::vector<std::string>& args,
                                              std::string& error) {
  SlaveOptions options;
  bool settingsGiven = false;
  OptionReader option(args, error);
  while (option.Next()) {
    const std::string& name = option.Name();
    // --pty and --live take no value: "--pty=x" matches no branch of theirs and ends as an unknown
    // option.
    const bool inlineValue = option.HasInlineValue();
    // Bounds the counts below, so that their casts from unsigned long lose nothing.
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
      // options.tcp is set only once an address has parsed, so this compares with the earlier
      // option's kind; the same option twice passes.
      if (options.tcp && options.rfc2217 != (name == "--rfc2217")) {
        error = "--tcp and --rfc2217 exclude each other";
        return std::nullopt;
      }
      std::string text;
      if (!option.Value(text) || !ParseTcpAddress(name, text, options, error)) return std::nullopt;
      options.rfc2217 = name == "--rfc2217";
    } else if (name == "--settings") {
      if (!option.Value(options.settings)) return std::nullopt;
      // Kept apart from the text, so that --settings counts as given whatever its text is.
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
  // Before the checks on combinations, since --help alone names no line and would fail them.
  if (options.help) return options;
  // An empty device path was refused above, so empty here means that --device was not given.
  const int lines =
      (options.pty ? 1 : 0) + (options.device.empty() ? 0 : 1) + (options.tcp ? 1 : 0);
  const char* const tcpName = options.rfc2217 ? "--rfc2217" : "--tcp";
  if (lines != 1) {
    error = lines == 0    ? "give --pty, --device PATH, --tcp [HOST:]PORT or --rfc2217 [HOST:]PORT"
            : options.tcp ? std::string(tcpName) + " excludes --pty and --device"
                          : "--pty and --device exclude each other";
    return std::nullopt;
  }
  // Exactly one line is chosen by now, so this is every case but --device.
  if ((options.pty || options.tcp) && settingsGiven) {
    error = options.rfc2217 ? "--settings applies to --device only (the master sets the line of "
                              "--rfc2217)"
                            : "--settings applies to --device only";
    return std::nullopt;
  }
  // Zero means not given, as --line-error accepts nothing below 1.
  if (options.faults.lineError != 0 && !options.rfc2217) {
    error = "--line-error needs --rfc2217";
    return std::nullopt;
  }
  return options;
}

}  // namespace tolvane::tools
