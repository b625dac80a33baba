/*
 * Checks how the monitor's command line is turned into options, without starting the program. A
 * table runs the parser over accepted and rejected argument lists and compares only the beginning
 * of each message, so the text after it may change freely. One accepted line is then parsed again
 * and its fields are checked, including a default that was not given.
 */
#include "tools/monitor/MonitorOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::tools {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;

TEST(MonitorOptions, BadOptionsNameWhatIsWrong) {
  // The arguments begin after the command's name. Both "--name value" and "--name=value" are
  // covered, and an empty value after the equals sign counts as missing.
  const struct {
    std::vector<std::string> args;
    const char* error;  // how the message begins; nullptr: accepted
  } cases[] = {
      {{"/dev/ttyUSB1"}, nullptr},
      {{"--help"}, nullptr},
      {{"/dev/ttyUSB1", "--settings=19200,N,8,2", "--slave", "1,3,10-20", "--timeout", "250",
        "--stats", "10", "--pcap", "bus.pcapng"},
       nullptr},
      {{}, "give the DEVICE to listen on"},
      {{"/dev/a", "/dev/b"}, "one device only, not also '/dev/b'"},
      {{"/dev/a", "--settings", "9600,X,8,1"}, "--settings: Invalid property value"},
      {{"/dev/a", "--slave", "1,,2"}, "--slave: '1,,2' has an empty entry"},
      {{"/dev/a", "--slave", "20-10"}, "--slave: the range '20-10' runs backwards"},
      {{"/dev/a", "--slave", "248"}, "--slave: '248' is not a whole number from 0 to 247"},
      {{"/dev/a", "--slave=0,2"}, nullptr},
      {{"/dev/a", "--timeout", "0"}, "--timeout: '0' is not a whole number from 1 to 600000"},
      {{"/dev/a", "--stats"}, "--stats needs a value"},
      {{"/dev/a", "--pcap="}, "--pcap needs a value"},
      {{"/dev/a", "--listen"}, "unknown option '--listen'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    // A rejected line gives an empty optional and puts the reason in error.
    const auto options = ParseMonitorOptions(c.args, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(options.has_value()) << error;
    } else {
      EXPECT_FALSE(options.has_value());
      EXPECT_THAT(error, ::testing::StartsWith(c.error));
    }
  }
  std::string error;
  const auto options = ParseMonitorOptions(
      {"/dev/ttyUSB1", "--slave", "1,3,10-20", "--stats", "10", "--timeout=250"}, error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->device, "/dev/ttyUSB1");
  // No --settings was given, so this is the default.
  EXPECT_EQ(options->settings, "9600,E,8,1");
  EXPECT_FALSE(options->allSlaves);
  // Entries 1 and 3 plus the range 10 to 20, which includes both ends and so adds 11, make 13.
  EXPECT_EQ(options->slaves.count(), 13u);
  EXPECT_TRUE(options->slaves.test(3) && options->slaves.test(10) && options->slaves.test(20));
  // Just outside the listed entries: 2 lies between 1 and 3, and 21 follows the end of the range.
  EXPECT_FALSE(options->slaves.test(2) || options->slaves.test(21));
  EXPECT_EQ(options->stats, 10s);
  EXPECT_EQ(options->timeout, 250ms);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::tools
