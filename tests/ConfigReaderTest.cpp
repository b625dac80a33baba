/*
 * Checks how TOML text becomes a polling configuration: which values and defaults come out, and
 * which message, line and column each fault gives. The fault cases build their text mainly with
 * Config(), a small valid configuration of fixed layout, and Errors() parses it and formats what
 * was found. Expected positions are exact, so a line added to that layout moves the numbers in the
 * expectations that rely on it. Broker settings need ReadOptions to say that a client is
 * available, so the broker tests set that before parsing.
 */
#include "poll/ConfigReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

constexpr const char* kGood = R"(
[output]
format = "csv"
file = "values.csv"

[[line]]
name = "boiler"
port = "/dev/ttyUSB0,rs485"
settings = "19200,N,8,2"
timeout_ms = 300

  [[line.device]]
  name = "meter1"
  slave = 7
  timeout_ms = 200
  max_read = 60

    [[line.device.point]]
    name = "voltage_l1"
    table = "input"
    address = 0
    type = "float32"
    order = "CDAB"
    scale = 0.1
    offset = -1

    [[line.device.point]]
    name = "pump"
    table = "coil"
    address = 65535
    writable = true

  [[line.device]]
  name = "meter2"
  slave = 8

    [[line.device.point]]
    name = "setpoint"
    table = "holding"
    address = 10
    writable = true
)";

// Parses the text and returns its errors as printed lines, in the order the parser gave them. An
// empty result means the text was accepted.
std::vector<std::string> Errors(const std::string& text, ReadOptions options = {}) {
  const ConfigResult result = ParseConfig(text, "poll.toml", options);
  std::vector<std::string> lines;
  for (const ConfigError& error : result.errors) {
    lines.push_back(FormatConfigError("poll.toml", error));
  }
  // Holds for each text passed through here: a configuration comes back exactly when there are no
  // errors, never a partial one beside them.
  EXPECT_EQ(result.config.has_value(), lines.empty());
  return lines;
}

TEST(ConfigReader, ReadsEveryKeyAndFillsInTheDefaults) {
  const ConfigResult result = ParseConfig(kGood, "poll.toml", {});
  // The streamed message is evaluated only when the assertion fails, so errors.at(0) is not
  // reached after a successful parse.
  ASSERT_TRUE(result.config.has_value()) << FormatConfigError("poll.toml", result.errors.at(0));
  const Config& config = *result.config;
  EXPECT_EQ(config.output.format, OutputFormat::kCsv);
  EXPECT_EQ(config.output.file, "values.csv");
  ASSERT_EQ(config.lines.size(), 1u);
  const Line& line = config.lines[0];
  EXPECT_EQ(line.port.path, "/dev/ttyUSB0");
  EXPECT_EQ(line.port.rs485, port::Rs485::Normal);
  EXPECT_EQ(line.rate.Baud(), 19200);
  // One start bit, 8 data bits, no parity bit and 2 stop bits make 11.
  EXPECT_EQ(line.rate.BitsPerCharacter(), 11);
  ASSERT_EQ(line.devices.size(), 2u);
  const Device& meter1 = line.devices[0];
  EXPECT_EQ(meter1.slave, 7);
  EXPECT_EQ(meter1.timeoutMs, 200);
  // A device's max_read also limits coil reads, not just registers.
  EXPECT_EQ(meter1.MaxRead(Table::kCoil), 60);
  const Point& voltage = meter1.points[0];
  EXPECT_EQ(voltage.type, ValueType::kFloat32);
  EXPECT_EQ(voltage.order, ByteOrder::kCDAB);
  // Compared without tolerance: the reader has to yield the very value of the literal 0.1.
  EXPECT_EQ(voltage.scale, 0.1);
  EXPECT_EQ(voltage.offset, -1);
  EXPECT_EQ(voltage.where.line, 18);
  EXPECT_EQ(meter1.points[1].type, ValueType::kBool);  // a coil's default
  EXPECT_TRUE(meter1.points[1].writable);

  const Device& meter2 = line.devices[1];  // the defaults
  EXPECT_EQ(meter2.timeoutMs, 300);        // the line's
  EXPECT_EQ(meter2.intervalMs, 1000);
  EXPECT_EQ(meter2.retries, 1);
  EXPECT_EQ(meter2.maxHole, 8);
  EXPECT_EQ(meter2.MaxRead(Table::kHolding), 125);
  EXPECT_EQ(meter2.offlineAfter, 3);
  EXPECT_EQ(meter2.probeMs, 10000);
  EXPECT_EQ(meter2.points[0].type, ValueType::kUint16);
  EXPECT_EQ(meter2.points[0].order, ByteOrder::kABCD);
  // Neither scale nor offset is given for this point, and the defaults must count as no scaling at
  // all.
  EXPECT_TRUE(meter2.points[0].Unscaled());
  EXPECT_FALSE(config.mqtt.has_value());
}

// One line, one device, one point; the keys given go at the end of their table.
struct Parts {
  std::string lineName = "a";
  std::string port = "/dev/null";
  // Kept as text, not as a number, so that a case can put a value of the wrong type here, such as
  // a quoted "1".
  std::string slave = "1";
  std::string table = "holding";
  std::string address = "0";
  // Whole lines of extra keys, each with its own newline, because Config() adds none after them.
  // The same holds for device and point.
  std::string line{};
  std::string device{};
  std::string point{};
};

// With no extra keys the text has 10 lines: the line table at 1 to 3, the device at 4 to 6, the
// point at 7 to 10. Extra line keys therefore start at 4, device keys at 7 and point keys at 11,
// and each added line pushes down what follows. From here on, plain Config means this function and
// hides the type used in the test above.
std::string Config(const Parts& p) {
  return "[[line]]\nname = \"" + p.lineName + "\"\nport = \"" + p.port + "\"\n" + p.line +
         "[[line.device]]\nname = \"d\"\nslave = " + p.slave + "\n" + p.device +
         "[[line.device.point]]\nname = \"p\"\ntable = \"" + p.table +
         "\"\naddress = " + p.address + "\n" + p.point;
}

// One faulty text and the complete list of errors it must give; a further error fails the row just
// as a missing one does.
struct FaultRow {
  const char* name;
  std::string text;
  std::vector<std::string> errors;
};

TEST(ConfigReader, NamesEachFaultWithItsLineAndColumn) {
  const std::vector<FaultRow> rows = {
      {"not TOML",
       "[[line]\n",
       {"ERROR poll.toml:1:8: Error while parsing table header: expected ']', saw '\\n'"}},
      {"no line", "[output]\n", {"ERROR poll.toml:1:1: the config has no [[line]]"}},
      // Characters beyond ASCII where TOML has none: a parse fault (toml++ 3.3 once went astray).
      {"beyond ASCII in a header",
       "[a\xc3\xa9]\n",
       {"ERROR poll.toml:1:3: Error while parsing table header: expected ']', saw '\xc3\xa9'"}},
      {"beyond ASCII in a comment and a string",
       "# \xc3\xa9t\xc3\xa9\n" + Config({.lineName = "\xc3\xa9"}),
       {"ERROR poll.toml:3:8: name: '\xc3\xa9' is not 1 to 64 of A-Z a-z 0-9 _ -"}},
      {"unknown key",
       Config({.line = "speed = 1\n"}),
       {"ERROR poll.toml:4:1: unknown key 'speed' in [[line]]"}},
      {"wrong type",
       Config({.slave = "\"1\""}),
       {"ERROR poll.toml:6:9: slave: expected an integer, not a string"}},
      {"out of range",
       Config({.device = "retries = 11\n"}),
       {"ERROR poll.toml:7:11: retries: 11 is not from 0 to 10"}},
      {"timeout not a multiple of 100",
       Config({.line = "timeout_ms = 250\n"}),
       {"ERROR poll.toml:4:14: timeout_ms: 250 is not a multiple of 100"}},
      {"bad settings",
       Config({.line = "settings = \"9600,X,8,1\"\n"}),
       {"ERROR poll.toml:4:12: settings: parity \"X\" is none of N, O or E"}},
      {"bad port",
       Config({.port = "tcp://h:0"}),
       {"ERROR poll.toml:3:8: port: tcp://h:0: '0' is not a port from 1 to 65535"}},
      {"a point beyond the table",
       Config({.address = "65535", .point = "type = \"uint32\"\n"}),
       {"ERROR poll.toml:10:11: address: a uint32 at 65535 ends at 65536, beyond the table's "
        "last address 65535"}},
      {"two lines on one port",
       Config({}) + "[[line]]\nname = \"b\"\nport = \"/dev/null,gap=0\"\n",
       {"ERROR poll.toml:11:1: line 'b' has no [[line.device]]",
        "ERROR poll.toml:13:8: port: /dev/null is line 'a''s port too"}},
      {"two points with one name",
       Config({}) + "[[line.device.point]]\nname = \"p\"\ntable = \"input\"\naddress = 1\n",
       {"ERROR poll.toml:12:8: point name 'p' is used twice (first at 8:8)"}},
      {"a bad name",
       Config({.lineName = "a b"}),
       {"ERROR poll.toml:2:8: name: 'a b' is not 1 to 64 of A-Z a-z 0-9 _ -"}},
      {"writable input",
       Config({.table = "input", .point = "writable = true\n"}),
       {"ERROR poll.toml:11:12: writable: a point in the input table cannot be written"}},
      {"a coil holds a bool",
       Config({.table = "coil", .point = "type = \"int16\"\n"}),
       {"ERROR poll.toml:11:8: type: a coil holds a bool, not int16"}},
      {"scale zero",
       Config({.point = "scale = 0\n"}),
       {"ERROR poll.toml:11:9: scale: must not be 0"}},
      {"a point wider than max_read",
       Config({.device = "max_read = 2\n", .point = "type = \"float64\"\n"}),
       {"ERROR poll.toml:8:1: point 'p' takes 4 registers, more than max_read 2"}},
      {"unknown type",
       Config({.point = "type = \"float16\"\n"}),
       {"ERROR poll.toml:11:8: type: 'float16' is not one of bool | int16 | uint16 | int32 | "
        "uint32 | int64 | uint64 | float32 | float64"}},
      {"missing keys",
       "[[line]]\nname = \"a\"\n[[line.device]]\nname = \"d\"\nslave = 1\n"
       "[[line.device.point]]\nname = \"p\"\naddress = 0\n",
       {"ERROR poll.toml:1:1: [[line]] needs port",
        "ERROR poll.toml:6:1: [[line.device.point]] needs table"}},
      {"several faults, in file order",
       Config({.slave = "0", .line = "timeout_ms = 50\n", .point = "order = 1\n"}),
       {"ERROR poll.toml:4:14: timeout_ms: 50 is not from 100 to 65500",
        "ERROR poll.toml:7:9: slave: 0 is not from 1 to 247",
        "ERROR poll.toml:12:9: order: expected a string, not an integer"}},
      {"mqtt without a client",
       Config({}) + "[mqtt]\nurl = \"mqtt://h\"\n",
       {"ERROR poll.toml:11:1: [mqtt]: this tolvane was built without an MQTT client "
        "(libmosquitto-dev)"}},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Errors(row.text), row.errors) << row.text;
  }
}

TEST(ConfigReader, ReadsTheBrokerTableWithoutAPassword) {
  ReadOptions options;
  // Left at its default, this makes any [mqtt] table an error, as the last row of the faults above
  // shows.
  options.mqttAvailable = true;
  // The default client id is built from the host name, and the default topic from the client id:
  // "gw" gives "tolvane-gw", then "tolvane/tolvane-gw".
  options.hostName = "gw";
  const std::string base = Config({});
  const ConfigResult result =
      ParseConfig(base +
                      "[mqtt]\nurl = \"mqtts://[::1]:8884\"\nusername = \"u\"\n"
                      "password_file = \"u.pass\"\nqos = 0\n",
                  "poll.toml", options);
  ASSERT_TRUE(result.config.has_value());
  const mqtt::Settings& mqtt = result.config->mqtt->settings;
  EXPECT_EQ(mqtt.url, "mqtts://[::1]:8884");
  EXPECT_EQ(mqtt.clientId, "tolvane-gw");
  EXPECT_EQ(mqtt.topic, "tolvane/tolvane-gw");
  EXPECT_EQ(mqtt.qos, 0);
  EXPECT_EQ(mqtt.passwordFile, "u.pass");
  EXPECT_EQ(mqtt.queue, 100000);

  EXPECT_THAT(Errors(base + "[mqtt]\nurl = \"mqtt://h\"\npassword = \"secret\"\n", options),
              ::testing::ElementsAre(
                  "ERROR poll.toml:13:12: password: a password does not belong in the config; "
                  "put it in a file of its own and name that file with password_file"));
  // The broker module's own checks, each placed at its key.
  EXPECT_THAT(
      Errors(base + "[mqtt]\nurl = \"http://h\"\ntopic = \"a/#\"\nqos = 2\nqueue = 0\n", options),
      ::testing::ElementsAre(::testing::StartsWith("ERROR poll.toml:12:7: url: "),
                             ::testing::StartsWith("ERROR poll.toml:13:9: topic: "),
                             "ERROR poll.toml:14:7: qos: qos must be 0 or 1",
                             ::testing::StartsWith("ERROR poll.toml:15:9: queue: ")));
  EXPECT_THAT(
      Errors(base + "[mqtt]\nurl = \"mqtt://h\"\nca_file = \"ca.pem\"\n", options),
      ::testing::ElementsAre("ERROR poll.toml:13:11: ca_file: ca_file needs an mqtts:// url"));
}

TEST(ConfigReader, WithABrokerAPointCannotTakeItsDevicesTopics) {
  ReadOptions options;
  options.mqttAvailable = true;
  const std::string point =
      "[[line.device.point]]\nname = \"status\"\ntable = \"holding\"\naddress = 9\n";
  const std::string broker = "[mqtt]\nurl = \"mqtt://h\"\n";
  // Without a broker table the name "status" is accepted, even though a client is available.
  EXPECT_THAT(Errors(Config({}) + point, options), ::testing::IsEmpty());
  EXPECT_THAT(
      Errors(broker + Config({}) + point, options),
      ::testing::ElementsAre(::testing::AllOf(::testing::StartsWith("ERROR poll.toml:14:8: name: "),
                                              ::testing::HasSubstr("status"))));
}

TEST(ConfigReader, AFileThatCannotBeReadIsAnErrorAtItsStart) {
  const ConfigResult result = ReadConfigFile("/nonexistent/poll.toml", {});
  EXPECT_THAT(result.errors, ::testing::SizeIs(1));
  // There is no text to point into, so the position is 1:1 and the system's own error text gives
  // the reason.
  EXPECT_EQ(FormatConfigError("/nonexistent/poll.toml", result.errors.at(0)),
            "ERROR /nonexistent/poll.toml:1:1: cannot read the file: No such file or directory");
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
