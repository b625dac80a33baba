#include "tolvane/platform/port/PortSpec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace tolvane::port {

namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

std::string_view SchemeOf(PortSpec::Kind kind) {
  return kind == PortSpec::Kind::Rfc2217 ? kRfc2217Scheme : kTcpScheme;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// A whole number from `low` to `high` in plain decimal digits.
std::optional<long> Number(std::string_view text, long low, long high) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars accepts a leading minus, so the first character must be a digit: "-0" is refused
  // though its value may be in range. Comparing stop with end refuses "50ms".
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
      error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The cast is needed because isalnum is undefined for negative values other than EOF, and a plain
// char may be negative.
bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// NameCharacter is let in for the zone after a '%': the t and h of %eth0 are not hex digits.
bool Ipv6Character(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%' ||
         NameCharacter(c);
}

// HOST:PORT after the scheme.
bool ParseNetAddress(std::string_view address, PortSpec& spec, std::string& error) {
  // spec.kind must be set before the call, since the messages begin with its scheme.
  const std::string scheme(SchemeOf(spec.kind));
  std::string_view host;
  std::string_view rest;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos) {
      error = scheme + std::string(address) + ": an IPv6 address needs its closing ']'";
      return false;
    }
    // The text begins with '[', so close is at least 1 and the length cannot wrap around.
    host = address.substr(1, close - 1);
    // The colon is required, so a plain host name in brackets is refused.
    if (host.find(':') == std::string_view::npos ||
        !std::all_of(host.begin(), host.end(), Ipv6Character)) {
      error = scheme + std::string(address) + ": " + Quoted(host) + " is not an IPv6 address";
      return false;
    }
    rest = address.substr(close + 1);
  } else {
    // Splits at the last colon. If the host still holds one, as "a:b" does in "a:b:1", the text is
    // taken for an IPv6 address without brackets.
    const auto colon = address.rfind(':');
    host = address.substr(0, colon == std::string_view::npos ? address.size() : colon);
    // rest keeps its colon, which tells a missing port from a bad one: "host" leaves it empty,
    // while "host:" leaves ":" and fails later as a number.
    rest = colon == std::string_view::npos ? std::string_view() : address.substr(colon);
    if (host.find(':') != std::string_view::npos) {
      error = scheme + std::string(address) + ": an IPv6 address goes in brackets, [" +
              std::string(host) + "]";
      return false;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), NameCharacter)) {
      error =
          scheme + std::string(address) + ": " + Quoted(host) + " is not a host name or address";
      return false;
    }
  }
  if (rest.empty() || rest.front() != ':') {
    error = scheme + std::string(address) + ": the port is missing (" + scheme + "HOST:PORT)";
    return false;
  }
  const auto port = Number(rest.substr(1), 1, 65535);
  if (!port) {
    error = scheme + std::string(address) + ": " + Quoted(rest.substr(1)) +
            " is not a port from 1 to 65535";
    return false;
  }
  // The host and port are stored only once both have passed; the range check above makes the
  // narrowing cast exact.
  spec.host = std::string(host);
  spec.port = static_cast<std::uint16_t>(*port);
  return true;
}

bool ParseAddress(std::string_view address, PortSpec& spec, std::string& error) {
  const auto scheme = address.find("://");
  // Any text without "://" is a device path and is taken as it stands.
  if (scheme == std::string_view::npos) {
    if (address.empty()) {
      error = "the device path is missing";
      return false;
    }
    spec.kind = PortSpec::Kind::Device;
    spec.path = std::string(address);
    return true;
  }
  std::string name(address.substr(0, scheme + 3));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name != kTcpScheme && name != kRfc2217Scheme) {
    error = "unknown kind of port " + Quoted(address.substr(0, scheme + 3)) +
            " (a device path, tcp://HOST:PORT or rfc2217://HOST:PORT)";
    return false;
  }
  spec.kind = name == kTcpScheme ? PortSpec::Kind::Tcp : PortSpec::Kind::Rfc2217;
  spec.gap = std::chrono::microseconds::zero();  // a link with no line time
  return ParseNetAddress(address.substr(scheme + 3), spec, error);
}

// One item after the address. Without an '=' value is nullopt, while "name=" gives an empty value;
// rs485 alone is therefore valid and "rs485=" is not.
struct Option {
  std::string_view name;
  std::optional<std::string_view> value;
};

bool ParseOption(const Option& option, PortSpec& spec, std::string& error) {
  const std::string name(option.name);
  const bool network = spec.kind != PortSpec::Kind::Device;
  const auto needValue = [&](const char* form) {
    if (option.value) return true;
    error = name + ": needs a value (" + form + ")";
    return false;
  };
  const auto deviceOnly = [&] {
    if (!network) return true;
    error = name + ": applies to devices, not to " + std::string(SchemeOf(spec.kind)) + " ports";
    return false;
  };
  // Reads *option.value unchecked, so needValue must have succeeded first. A connect_timeout
  // starts at 1, the RTS delays at 0.
  const auto milliseconds = [&](long high, std::chrono::milliseconds& out) {
    const auto value = Number(*option.value, name == "connect_timeout" ? 1 : 0, high);
    if (!value) {
      error = name + ": " + Quoted(*option.value) + " is not a whole number of milliseconds from " +
              (name == "connect_timeout" ? "1" : "0") + " to " + std::to_string(high);
      return false;
    }
    out = std::chrono::milliseconds(*value);
    return true;
  };

  if (name == "gap") {
    if (!needValue("gap=auto or gap=US")) return false;
    if (*option.value == "auto") {
      // No value stands for auto. On a network port this also undoes the zero that ParseAddress
      // has set.
      spec.gap.reset();
      return true;
    }
    const auto value = Number(*option.value, 0, kLongestGapUs);
    if (!value) {
      error = "gap: " + Quoted(*option.value) +
              " is not auto or a whole number of microseconds from 0 to " +
              std::to_string(kLongestGapUs);
      return false;
    }
    spec.gap = std::chrono::microseconds(*value);
    return true;
  }
  if (name == "rs485") {
    if (!deviceOnly()) return false;
    if (!option.value) {
      spec.rs485 = Rs485::Normal;
      return true;
    }
    if (*option.value == "inverted") {
      spec.rs485 = Rs485::Inverted;
      return true;
    }
    error = "rs485: takes no value or =inverted, not " + Quoted(*option.value);
    return false;
  }
  if (name == "rts_before" || name == "rts_after") {
    // deviceOnly comes first, so on a network port the message is about the kind of port even when
    // the value is missing too.
    if (!deviceOnly() || !needValue((name + "=MS").c_str())) return false;
    return milliseconds(kLongestRtsDelayMs, name == "rts_before" ? spec.rtsBefore : spec.rtsAfter);
  }
  if (name == "connect_timeout") {
    if (!network) {
      error = "connect_timeout: applies to tcp:// and rfc2217:// ports only";
      return false;
    }
    if (!needValue("connect_timeout=MS")) return false;
    return milliseconds(kLongestConnectTimeoutMs, spec.connectTimeout);
  }
  error = "unknown option " + Quoted(option.name);
  return false;
}

}  // namespace

std::string PortSpec::Name() const {
  if (kind == Kind::Device) return path;
  // ParseNetAddress stores an IPv6 host without its brackets; a colon in host shows that they must
  // be put back before the port is added.
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(SchemeOf(kind)) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<PortSpec> ParsePortSpec(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "the port spec is empty";
    return std::nullopt;
  }
  // The address ends at the first comma, so a device path cannot contain one.
  const auto comma = text.find(',');
  PortSpec spec;
  if (!ParseAddress(text.substr(0, comma), spec, error)) return std::nullopt;

  // Holds views into text, which stays valid for the whole call.
  std::set<std::string_view> seen;
  // rest is either empty or begins with a comma, here and after each round. A comma at the end
  // thus leaves one more, empty item, which is refused instead of being passed over.
  std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the comma
    const auto next = rest.find(',');
    const std::string_view item = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    if (item.empty()) {
      error = "an option is empty (two commas in a row, or one at the end)";
      return std::nullopt;
    }
    const auto equals = item.find('=');
    // Only the first '=' splits the item; with none, substr takes all of it as the name.
    Option option{item.substr(0, equals), std::nullopt};
    if (equals != std::string_view::npos) option.value = item.substr(equals + 1);
    if (!seen.insert(option.name).second) {
      error = std::string(option.name) + ": given twice";
      return std::nullopt;
    }
    if (!ParseOption(option, spec, error)) return std::nullopt;
  }
  for (const char* delay : {"rts_before", "rts_after"}) {
    // Waits until all options are read, because rts_before may stand ahead of rs485 in the text.
    if (seen.count(delay) != 0 && spec.rs485 == Rs485::Off) {
      error = std::string(delay) + ": needs rs485";
      return std::nullopt;
    }
  }
  return spec;
}

}  // namespace tolvane::port
