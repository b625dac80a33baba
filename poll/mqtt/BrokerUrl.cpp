/*
 * Splits a broker url into TLS flag, host and port. The scheme sets the flag and the default port,
 * the rest is cut at the colon or the IPv6 brackets, and host and port are checked last. Nothing
 * is looked up or connected to here.
 */
#include "poll/mqtt/Mqtt.h"

#include <charconv>

namespace tolvane::mqtt {

namespace {

constexpr std::string_view kPlain = "mqtt://";
constexpr std::string_view kTls = "mqtts://";

// The whole text must be digits: "1883x" stops early at the x, a sign is not taken, and 0 and
// 65536 fall outside the range. `port` is written only on success.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < 1 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<Broker> ParseBrokerUrl(std::string_view url, std::string& error) {
  if (url.find('@') != std::string_view::npos) {
    // A password in the URL would stand in the config in the clear; the URL is not repeated here.
    error = "the url holds a user: give it in username, and the password in password_file";
    return std::nullopt;
  }
  const std::string quoted = "'" + std::string(url) + "'";
  Broker broker;
  std::string_view rest;
  if (url.starts_with(kTls)) {
    broker.tls = true;
    broker.port = 8883;
    rest = url.substr(kTls.size());
  } else if (url.starts_with(kPlain)) {
    broker.port = 1883;
    rest = url.substr(kPlain.size());
  } else {
    error = quoted + " is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // A close of 1 means "[]", brackets with no address in them.
    if (close == std::string_view::npos || close == 1) {
      error = quoted + ": an IPv6 address goes in brackets, [::1]";
      return std::nullopt;
    }
    broker.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        error = quoted + " has something after the host that is not :PORT";
        return std::nullopt;
      }
      port = after.substr(1);
      if (port.empty()) port = "none";
    }
  } else {
    const auto colon = rest.find(':');
    broker.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      // A second colon means a bare IPv6 address, where host and port cannot be told apart.
      if (port.find(':') != std::string_view::npos) {
        error = quoted + ": an IPv6 address goes in brackets, mqtt://[::1]:1883";
        return std::nullopt;
      }
      if (port.empty()) port = "none";
    }
  }
  if (broker.host.empty()) {
    error = quoted + " names no host";
    return std::nullopt;
  }
  for (const char c : broker.host) {
    if (c == '/' || c == '?' || c == '#' || c == ' ' || static_cast<unsigned char>(c) < 0x20) {
      error = quoted + " is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
      return std::nullopt;
    }
  }
  if (!port.empty() && !ParsePort(port, broker.port)) {
    error = quoted + ": the port must be from 1 to 65535";
    return std::nullopt;
  }
  return broker;
}

}  // namespace tolvane::mqtt
