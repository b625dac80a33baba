// What a port number opens, as the port map and `--com N=SPEC` write it:
//   SPEC = PATH | tcp://HOST:PORT | rfc2217://HOST:PORT, then options ",name=value" or ",name"
// with gap=auto|US (every kind), rs485[=inverted], rts_before=MS, rts_after=MS (devices, the
// delays with rs485 only) and connect_timeout=MS (tcp and rfc2217). HOST is a name, an IPv4
// address or an IPv6 address in brackets. A pure parser: nothing is resolved or opened here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::port {

enum class Rs485 { Off, Normal, Inverted };

struct PortSpec {
  // Tcp: a device server's raw TCP port; Rfc2217: its Telnet COM-PORT-OPTION port, whose line
  // settings the control sets.
  enum class Kind { Device, Tcp, Rfc2217 };
  Kind kind = Kind::Device;
  std::string path;        // a device
  std::string host;        // tcp and rfc2217, without the brackets of an IPv6 address
  std::uint16_t port = 0;  // tcp and rfc2217, 1 to 65535
  // The silence kept before output since the last byte received: nullopt for the frame gap of
  // the line's rate (gap=auto).
  std::optional<std::chrono::microseconds> gap;
  Rs485 rs485 = Rs485::Off;
  std::chrono::milliseconds rtsBefore{0};
  std::chrono::milliseconds rtsAfter{0};
  std::chrono::milliseconds connectTimeout{3000};

  // The spec's address as messages name it: the path, tcp://HOST:PORT or rfc2217://HOST:PORT.
  std::string Name() const;
  bool operator==(const PortSpec&) const = default;
};

// The largest values the options take.
inline constexpr long kLongestGapUs = 1'000'000;
inline constexpr long kLongestRtsDelayMs = 100;  // what the kernel's RS-485 drivers allow
inline constexpr long kLongestConnectTimeoutMs = 600'000;

// The spec `text` says, or nullopt with `error` set to what is wrong, naming the option (or the
// part of the address) at fault.
std::optional<PortSpec> ParsePortSpec(std::string_view text, std::string& error);

}  // namespace tolvane::port
