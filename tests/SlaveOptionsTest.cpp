/*
 * Checks ParseSlaveOptions, which takes an argument list and returns either the parsed options or
 * nothing, with the reason in the error string passed to it. The first test runs a table of
 * accepted and refused lines, then looks at the values parsed from a few accepted ones. The second
 * looks at the address list that --id produces. No simulator is started, so paths and hosts in the
 * tables are only text.
 */
#include "tools/slave/SlaveOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tools {
namespace {
namespace TOLVANE_TEST_FILE {

// One argument list, without program or subcommand name, and the complete message expected for it.
// The message is compared for equality, so any change of wording in the parser has to be made here
// too.
struct OptionCase {
  std::vector<std::string> args;
  const char* error;  // nullptr: accepted
};

TEST(SlaveOptions, BadOptionsNameWhatIsWrong) {
  // Values may follow as the next argument or after an equals sign, as --drop=3 shows, but --live
  // takes none, so --live=1 is unknown as a whole. In an --id entry a dash makes it a range: -1 is
  // therefore refused as a range, while --drop -1 is refused as a number. Limits are tried on both
  // sides where they matter, such as 247 accepted and 248 refused.
  const std::vector<OptionCase> cases = {
      {{"--pty"}, nullptr},
      {{"--device", "/dev/ttyUSB0", "--settings", "19200,N,8,1"}, nullptr},
      {{"--pty", "--id", "247", "--drop=3", "--corrupt", "2", "--delay", "0", "--split", "1",
        "--exception", "4", "--pace", "9600"},
       nullptr},
      {{"--help"}, nullptr},
      {{"--tcp", "5020"}, nullptr},
      {{"--tcp=[::1]:0", "--drop", "2"}, nullptr},
      {{}, "give --pty, --device PATH, --tcp [HOST:]PORT or --rfc2217 [HOST:]PORT"},
      {{"--rfc2217", "0", "--line-error", "3", "--drop", "2"}, nullptr},
      {{"--rfc2217=[::1]:2217", "--id", "1-3"}, nullptr},
      {{"--rfc2217", "0", "--pty"}, "--rfc2217 excludes --pty and --device"},
      {{"--rfc2217", "0", "--tcp", "0"}, "--tcp and --rfc2217 exclude each other"},
      {{"--rfc2217", "0", "--settings", "9600,E,8,1"},
       "--settings applies to --device only (the master sets the line of --rfc2217)"},
      {{"--rfc2217", "x:"}, "--rfc2217: 'x:' is not [HOST:]PORT with PORT from 0 to 65535"},
      {{"--tcp", "0", "--line-error", "1"}, "--line-error needs --rfc2217"},
      {{"--rfc2217", "0", "--line-error", "0"},
       "--line-error: '0' is not a whole number from 1 to 4294967295"},
      {{"--pty", "--tcp", "0"}, "--tcp excludes --pty and --device"},
      {{"--tcp", "0", "--settings", "9600,E,8,1"}, "--settings applies to --device only"},
      {{"--tcp"}, "--tcp needs a value"},
      {{"--tcp", "65536"}, "--tcp: '65536' is not [HOST:]PORT with PORT from 0 to 65535"},
      {{"--tcp", "host:"}, "--tcp: 'host:' is not [HOST:]PORT with PORT from 0 to 65535"},
      {{"--tcp", ":5020"}, "--tcp: ':5020' is not [HOST:]PORT with PORT from 0 to 65535"},
      {{"--tcp", "::1:5020"}, "--tcp: an IPv6 address goes in brackets, [::1]:PORT"},
      {{"--tcp", "[::1]5020"}, "--tcp: '[::1]5020' is not [IPV6]:PORT"},
      {{"--pty", "--device", "/dev/ttyS0"}, "--pty and --device exclude each other"},
      {{"--pty", "--settings", "9600,E,8,1"}, "--settings applies to --device only"},
      {{"--device"}, "--device needs a value"},
      {{"--device="}, "--device needs a path"},
      {{"--pty", "--id", "0"}, "--id: '0' is not a whole number from 1 to 247"},
      {{"--pty", "--id", "248"}, "--id: '248' is not a whole number from 1 to 247"},
      {{"--pty", "--id", "1x"}, "--id: '1x' is not a whole number from 1 to 247"},
      {{"--pty", "--id", "1,2,5-9", "--live"}, nullptr},
      {{"--tcp", "0", "--id=1-247"}, nullptr},
      {{"--pty", "--id", "3,0"}, "--id: '0' is not a whole number from 1 to 247"},
      {{"--pty", "--id", "1-248"}, "--id: '1-248' is not a range N-M of addresses from 1 to 247"},
      {{"--pty", "--id", "0-3"}, "--id: '0-3' is not a range N-M of addresses from 1 to 247"},
      {{"--pty", "--id", "1-"}, "--id: '1-' is not a range N-M of addresses from 1 to 247"},
      {{"--pty", "--id", "1-2-3"}, "--id: '1-2-3' is not a range N-M of addresses from 1 to 247"},
      {{"--pty", "--id", "-1"}, "--id: '-1' is not a range N-M of addresses from 1 to 247"},
      {{"--pty", "--id", "9-5"}, "--id: the range '9-5' runs backwards"},
      {{"--pty", "--id", "1,2,1"}, "--id: address 1 is given twice"},
      {{"--pty", "--id", "1-5,3"}, "--id: address 3 is given twice"},
      {{"--pty", "--id", "1,,2"}, "--id: '1,,2' has an empty entry"},
      {{"--pty", "--id", "1,"}, "--id: '1,' has an empty entry"},
      {{"--pty", "--id", ""}, "--id: '' has an empty entry"},
      {{"--pty", "--id", "1;2"}, "--id: '1;2' is not a whole number from 1 to 247"},
      {{"--pty", "--live=1"}, "unknown option '--live=1'"},
      {{"--pty", "--drop", "0"}, "--drop: '0' is not a whole number from 1 to 4294967295"},
      {{"--pty", "--drop", "-1"}, "--drop: '-1' is not a whole number from 1 to 4294967295"},
      {{"--pty", "--exception", "256"}, "--exception: '256' is not a whole number from 1 to 255"},
      {{"--pty", "--split", ""}, "--split: '' is not a whole number from 1 to 256"},
      {{"--pty", "--pace"}, "--pace needs a value"},
      {{"--pty", "--pcap", "slave.pcapng"}, nullptr},
      {{"--pty", "--pcap="}, "--pcap needs a file"},
      {{"--pty", "--bogus"}, "unknown option '--bogus'"},
      {{"--pty", "extra"}, "unknown option 'extra'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh string for each case, so a message left by an earlier one cannot satisfy the
    // comparison.
    std::string error;
    auto options = ParseSlaveOptions(c.args, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(options.has_value()) << error;
    } else {
      // Both halves are needed: a refusal must return no options and also give the exact reason.
      EXPECT_FALSE(options.has_value());
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
  } addresses[] = {{"5020", "127.0.0.1", 5020},
                   {"0.0.0.0:0", "0.0.0.0", 0},
                   {"[::1]:502", "::1", 502},
                   {"localhost:65535", "localhost", 65535}};
  for (const auto& a : addresses) {
    SCOPED_TRACE(a.text);
    const auto options = ParseSlaveOptions({"--tcp", a.text}, error);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_TRUE(options->tcp);
    EXPECT_EQ(options->tcpHost, a.host);
    EXPECT_EQ(options->tcpPort, a.port);
  }
  // Options that were given must arrive in their fields, and those left out must keep their
  // defaults: live stays false and settings stays 9600,E,8,1.
  auto options =
      ParseSlaveOptions({"--pty", "--id", "17", "--drop", "3", "--exception", "2"}, error);
  ASSERT_TRUE(options.has_value());
  EXPECT_THAT(options->ids, ::testing::ElementsAre(17));
  EXPECT_FALSE(options->live);
  EXPECT_EQ(options->faults.drop, 3u);
  // Compared as an optional, so a missing value fails the check instead of being dereferenced.
  EXPECT_EQ(options->faults.exception, std::optional<std::uint8_t>(2));
  EXPECT_EQ(options->settings, "9600,E,8,1");
}

// Lists come out ascending, each address once; one address alone is today's single slave.
TEST(SlaveOptions, AddressListsComeOutAscending) {
  // The expected ids are in the order the parser must return them, not the order typed: 7,1-3
  // becomes 1, 2, 3, 7. Without --id the list is address 1 alone, and a range may start and end at
  // the same address, so 4-4 is just 4. A repeated --id replaces the earlier list, unlike a
  // repeated address within one list, which is refused.
  const struct {
    std::vector<std::string> args;
    std::vector<std::uint8_t> ids;
  } cases[] = {
      {{"--pty"}, {1}},
      {{"--pty", "--id", "5"}, {5}},
      {{"--pty", "--id", "7,1-3"}, {1, 2, 3, 7}},
      {{"--pty", "--id", "246-247,1"}, {1, 246, 247}},
      {{"--pty", "--id", "4-4"}, {4}},
      {{"--pty", "--id", "1-3", "--id", "9"}, {9}},  // the last one given counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    const auto options = ParseSlaveOptions(c.args, error);
    ASSERT_TRUE(options.has_value()) << error;
    // Compares whole vectors, so a wrong order, an extra address or a duplicate fails as well as a
    // missing one.
    EXPECT_EQ(options->ids, c.ids);
  }
  std::string error;
  // The widest range allowed, both ends included: 247 - 1 + 1 gives 247 addresses.
  const auto all = ParseSlaveOptions({"--pty", "--id", "1-247", "--live"}, error);
  ASSERT_TRUE(all.has_value()) << error;
  EXPECT_EQ(all->ids.size(), 247u);
  EXPECT_TRUE(all->live);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::tools
