// The port spec grammar: what each accepted spec means, and that every refused one names what is
// wrong with it.
#include "tolvane/platform/port/PortSpec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tolvane::port {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Kind = PortSpec::Kind;

// Sets the path alone and leaves every other member as PortSpec initialises it, so a row built on
// this also checks that a plain path makes the parser change nothing else. The gap then stays
// without a value, which is what gap=auto gives too.
PortSpec Device(std::string path) {
  PortSpec spec;
  spec.path = std::move(path);
  return spec;
}

PortSpec Tcp(std::string host, std::uint16_t port, Kind kind = Kind::Tcp) {
  PortSpec spec;
  spec.kind = kind;
  spec.host = std::move(host);
  spec.port = port;
  spec.gap = 0us;
  return spec;
}

// The spec comes in by value, so the change edits a private copy and a row can state just its
// differences from Device or Tcp. The change must take its argument by reference, or its edits
// would be lost.
template <typename Change>
PortSpec With(PortSpec spec, Change change) {
  change(spec);
  return spec;
}

TEST(PortSpecTest, AcceptedSpecsMeanWhatTheySay) {
  const struct {
    const char* text;
    PortSpec spec;
    const char* name;
  } cases[] = {
      {"/dev/ttyUSB0", Device("/dev/ttyUSB0"), "/dev/ttyUSB0"},
      {"relative/path:with=odd chars", Device("relative/path:with=odd chars"),
       "relative/path:with=odd chars"},
      {"/dev/ttyS1,rs485,rts_after=1",
       With(Device("/dev/ttyS1"),
            [](PortSpec& s) {
              // A bare rs485 means the normal polarity, and the delay counts in milliseconds.
              s.rs485 = Rs485::Normal;
              s.rtsAfter = 1ms;
            }),
       "/dev/ttyS1"},
      {"/dev/ttyS1,rs485=inverted,rts_before=100,rts_after=0",
       With(Device("/dev/ttyS1"),
            [](PortSpec& s) {
              // The row also gives rts_after=0, which needs no line here because zero must equal
              // the member's initial value. The 100 is the largest delay accepted; 101 is among
              // the refused specs.
              s.rs485 = Rs485::Inverted;
              s.rtsBefore = 100ms;
            }),
       "/dev/ttyS1"},
      {"/dev/pts/5,gap=0", With(Device("/dev/pts/5"), [](PortSpec& s) { s.gap = 0us; }),
       "/dev/pts/5"},
      {"/dev/pts/5,gap=1000000", With(Device("/dev/pts/5"), [](PortSpec& s) { s.gap = 1s; }),
       "/dev/pts/5"},
      {"/dev/pts/5,gap=auto", Device("/dev/pts/5"), "/dev/pts/5"},
      {"tcp://192.0.2.7:4001", Tcp("192.0.2.7", 4001), "tcp://192.0.2.7:4001"},
      {"TCP://gateway-3.plant.example:502", Tcp("gateway-3.plant.example", 502),
       "tcp://gateway-3.plant.example:502"},
      {"tcp://[::1]:65535", Tcp("::1", 65535), "tcp://[::1]:65535"},
      {"tcp://[fe80::1%eth0]:1", Tcp("fe80::1%eth0", 1), "tcp://[fe80::1%eth0]:1"},
      {"tcp://localhost:5020,gap=auto,connect_timeout=250",
       With(Tcp("localhost", 5020),
            [](PortSpec& s) {
              // gap=auto on a network port takes away the zero that Tcp() put in, leaving the same
              // empty gap as a device has by default.
              s.gap.reset();
              s.connectTimeout = 250ms;
            }),
       "tcp://localhost:5020"},
      {"tcp://h:1,gap=1750", With(Tcp("h", 1), [](PortSpec& s) { s.gap = 1750us; }), "tcp://h:1"},
      {"rfc2217://192.0.2.7:2217", Tcp("192.0.2.7", 2217, Kind::Rfc2217),
       "rfc2217://192.0.2.7:2217"},
      {"RFC2217://[::1]:7000,gap=auto,connect_timeout=100",
       With(Tcp("::1", 7000, Kind::Rfc2217),
            [](PortSpec& s) {
              s.gap.reset();
              s.connectTimeout = 100ms;
            }),
       "rfc2217://[::1]:7000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto spec = ParsePortSpec(c.text, error);
    // This must be an ASSERT, since the next lines dereference the spec. A refused row therefore
    // ends the whole test, with the parser's message shown.
    ASSERT_TRUE(spec.has_value()) << error;
    EXPECT_EQ(*spec, c.spec);
    EXPECT_EQ(spec->Name(), c.name);
  }
  // The defaults: a device keeps the frame gap of its rate, a network port none; 3 s to connect.
  std::string error;
  // Written out as literals because the table takes its untouched members from PortSpec itself, so
  // a changed initial value could alter both sides of that comparison alike.
  EXPECT_EQ(ParsePortSpec("/dev/ttyS0", error)->gap, std::nullopt);
  EXPECT_EQ(ParsePortSpec("tcp://h:1", error)->gap, 0us);
  EXPECT_EQ(ParsePortSpec("tcp://h:1", error)->connectTimeout, 3000ms);
  EXPECT_EQ(ParsePortSpec("rfc2217://h:1", error)->gap, 0us);
  EXPECT_EQ(ParsePortSpec("rfc2217://h:1", error)->connectTimeout, 3000ms);
}

TEST(PortSpecTest, RefusedSpecsNameWhatIsWrong) {
  const struct {
    const char* text;
    // A part of the message is enough, so many rows quote just the option and the offending value.
    const char* error;
  } cases[] = {
      {"", "the port spec is empty"},
      {",gap=0", "the device path is missing"},
      {"/dev/ttyS0,", "an option is empty"},
      {"/dev/ttyS0,,gap=0", "an option is empty"},
      {"/dev/ttyS0,bogus", "unknown option 'bogus'"},
      {"/dev/ttyS0,Gap=0", "unknown option 'Gap'"},
      {"/dev/ttyS0,gap", "gap: needs a value"},
      {"/dev/ttyS0,gap=", "gap: '' is not auto or a whole number of microseconds"},
      {"/dev/ttyS0,gap=-1", "gap: '-1' is not auto"},
      {"/dev/ttyS0,gap=+5", "gap: '+5' is not auto"},
      {"/dev/ttyS0,gap=1000001", "gap: '1000001' is not auto"},
      {"/dev/ttyS0,gap=1.5", "gap: '1.5' is not auto"},
      {"/dev/ttyS0,gap=0,gap=auto", "gap: given twice"},
      {"/dev/ttyS0,rs485,rs485=inverted", "rs485: given twice"},
      {"/dev/ttyS0,rs485=on", "rs485: takes no value or =inverted, not 'on'"},
      {"/dev/ttyS0,rs485,rts_after", "rts_after: needs a value"},
      {"/dev/ttyS0,rs485,rts_before=101",
       "rts_before: '101' is not a whole number of milliseconds from 0 to 100"},
      {"/dev/ttyS0,rts_after=1", "rts_after: needs rs485"},
      {"/dev/ttyS0,connect_timeout=5",
       "connect_timeout: applies to tcp:// and rfc2217:// ports only"},
      {"tcp://h:1,rs485", "rs485: applies to devices, not to tcp:// ports"},
      {"tcp://h:1,rts_before=1", "rts_before: applies to devices"},
      {"tcp://h:1,connect_timeout=0", "connect_timeout: '0' is not a whole number"},
      {"tcp://h:1,connect_timeout=600001", "connect_timeout: '600001' is not"},
      {"tcp://h:1,connect_timeout", "connect_timeout: needs a value"},
      {"udp://h:1", "unknown kind of port 'udp://'"},
      {"tcp://", "tcp://: '' is not a host name or address"},
      {"tcp://h", "tcp://h: the port is missing"},
      {"tcp://h:", "tcp://h:: '' is not a port from 1 to 65535"},
      {"tcp://h:0", "'0' is not a port from 1 to 65535"},
      {"tcp://h:65536", "'65536' is not a port"},
      {"tcp://h:502/", "'502/' is not a port"},
      {"tcp://:502", "'' is not a host name or address"},
      {"tcp://a b:502", "'a b' is not a host name"},
      {"tcp://::1:502", "an IPv6 address goes in brackets, [::1]"},
      {"tcp://[::1:502", "an IPv6 address needs its closing ']'"},
      {"tcp://[]:502", "'' is not an IPv6 address"},
      {"tcp://[host]:502", "'host' is not an IPv6 address"},
      {"tcp://[::1]502", "the port is missing"},
      {"rfc2217://h:1,rs485", "rs485: applies to devices, not to rfc2217:// ports"},
      {"rfc2217://h", "rfc2217://h: the port is missing (rfc2217://HOST:PORT)"},
      {"rfc2217://[h]:1", "rfc2217://[h]:1: 'h' is not an IPv6 address"},
      {"rfc2217://h:1,connect_timeout=0", "connect_timeout: '0' is not a whole number"},
  };
  // The rows just past a limit pair with accepted ones above: gap 1000001 against 1000000, port
  // 65536 against 65535.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each row, so a message left by an earlier spec cannot satisfy the check.
    std::string error;
    EXPECT_EQ(ParsePortSpec(c.text, error), std::nullopt);
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::port
