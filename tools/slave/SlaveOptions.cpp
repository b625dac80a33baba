#include "tools/slave/SlaveOptions.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace tolvane::tools {

namespace {

bool ParseNumber(const std::string& text, unsigned long min, unsigned long max,
                 unsigned long& out) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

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
  if (host.empty() || !ParseNumber(port, 0, 65535, number)) {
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

// "1,2,5-9": addresses and ranges of them, each address once; the result ascending.
bool ParseAddressList(const std::string& text, std::vector<std::uint8_t>& out, std::string& error) {
  std::vector<bool> seen(kLastAddress + 1);
  std::vector<std::uint8_t> ids;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    if (item.empty()) {
      error = "--id: '" + text + "' has an empty entry";
      return false;
    }
    unsigned long first = 0, last = 0;
    if (const auto dash = item.find('-'); dash == std::string::npos) {
      if (!ParseNumber(item, kFirstAddress, kLastAddress, first)) {
        error = "--id: '" + item + "' is not a whole number from 1 to 247";
        return false;
      }
      last = first;
    } else if (!ParseNumber(item.substr(0, dash), kFirstAddress, kLastAddress, first) ||
               !ParseNumber(item.substr(dash + 1), kFirstAddress, kLastAddress, last)) {
      error = "--id: '" + item + "' is not a range N-M of addresses from 1 to 247";
      return false;
    } else if (last < first) {
      error = "--id: the range '" + item + "' runs backwards";
      return false;
    }
    for (unsigned long id = first; id <= last; ++id) {
      if (seen[id]) {
        error = "--id: address " + std::to_string(id) + " is given twice";
        return false;
      }
      seen[id] = true;
      ids.push_back(static_cast<std::uint8_t>(id));
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::sort(ids.begin(), ids.end());
  out = std::move(ids);
  return true;
}

struct NumberOption {
  const char* name;
  unsigned long min;
  unsigned long max;
};

}  // namespace

std::optional<SlaveOptions> ParseSlaveOptions(const std::vector<std::string>& args,
                                              std::string& error) {
  SlaveOptions options;
  bool settingsGiven = false;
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
        return true;
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto number = [&](const NumberOption& option, unsigned long& out) {
      std::string text;
      if (!value(text)) return false;
      if (ParseNumber(text, option.min, option.max, out)) return true;
      error = std::string(option.name) + ": '" + text + "' is not a whole number from " +
              std::to_string(option.min) + " to " + std::to_string(option.max);
      return false;
    };
    constexpr unsigned long kUnsignedMax = std::numeric_limits<unsigned>::max();
    unsigned long n = 0;
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--pty" && !inlineValue) {
      options.pty = true;
    } else if (name == "--device") {
      if (!value(options.device)) return std::nullopt;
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
      if (!value(text) || !ParseTcpAddress(name, text, options, error)) return std::nullopt;
      options.rfc2217 = name == "--rfc2217";
    } else if (name == "--settings") {
      if (!value(options.settings)) return std::nullopt;
      settingsGiven = true;
    } else if (name == "--id") {
      std::string text;
      if (!value(text) || !ParseAddressList(text, options.ids, error)) return std::nullopt;
    } else if (name == "--live" && !inlineValue) {
      options.live = true;
    } else if (name == "--drop") {
      if (!number({"--drop", 1, kUnsignedMax}, n)) return std::nullopt;
      options.faults.drop = static_cast<unsigned>(n);
    } else if (name == "--corrupt") {
      if (!number({"--corrupt", 1, kUnsignedMax}, n)) return std::nullopt;
      options.faults.corrupt = static_cast<unsigned>(n);
    } else if (name == "--delay") {
      if (!number({"--delay", 0, 3'600'000}, n)) return std::nullopt;
      options.faults.delayMs = static_cast<unsigned>(n);
    } else if (name == "--split") {
      if (!number({"--split", 1, 256}, n)) return std::nullopt;
      options.faults.split = static_cast<unsigned>(n);
    } else if (name == "--exception") {
      if (!number({"--exception", 1, 255}, n)) return std::nullopt;
      options.faults.exception = static_cast<std::uint8_t>(n);
    } else if (name == "--pace") {
      if (!number({"--pace", 50, 4'000'000}, n)) return std::nullopt;
      options.faults.paceBaud = static_cast<unsigned>(n);
    } else if (name == "--line-error") {
      if (!number({"--line-error", 1, kUnsignedMax}, n)) return std::nullopt;
      options.faults.lineError = static_cast<unsigned>(n);
    } else {
      error = "unknown option '" + args[i] + "'";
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
