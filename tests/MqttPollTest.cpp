// tolvane poll with an [mqtt] table, as a user runs it: the simulator on a pty, Debian's mosquitto
// on a free port (tests/mqtt/Broker.h), and mosquitto_sub and mosquitto_pub on the other side.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/Broker.h"
#include "mqtt/Subscriber.h"
#include "poll/Json.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/ScratchFolder.h"
#include "support/SlaveProcess.h"

namespace tolvane::testing {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";

std::optional<poll::JsonValue> Json(std::string_view text) {
  std::string error;
  return poll::ParseJson(text, error);
}

// One line on the simulator: meter1 (slave 1) read every `meterMs`, boiler (slave 3) with a
// writable setpoint and a register that is not writable, read every `boilerMs`.
std::string Devices(const std::string& pty, int meterMs, int boilerMs) {
  std::string text = "[[line]]\nname = \"demo\"\nport = \"" + pty + "\"\ntimeout_ms = 500\n";
  if (meterMs > 0) {
    text +=
        "[[line.device]]\nname = \"meter1\"\nslave = 1\ninterval_ms = " + std::to_string(meterMs) +
        "\n[[line.device.point]]\nname = \"voltage\"\ntable = \"input\"\naddress = 0\n"
        "type = \"float32\"\n[[line.device.point]]\nname = \"uptime_s\"\ntable = \"input\"\n"
        "address = 2\n";
  }
  text +=
      "[[line.device]]\nname = \"boiler\"\nslave = 3\ninterval_ms = " + std::to_string(boilerMs) +
      "\n[[line.device.point]]\nname = \"setpoint\"\ntable = \"holding\"\naddress = 10\n"
      "type = \"int16\"\nscale = 0.1\nwritable = true\n"
      "[[line.device.point]]\nname = \"limit\"\ntable = \"holding\"\naddress = 11\n";
  return text;
}

// The [mqtt] table for gw1 on `url`, its password file in the broker's folder.
std::string MqttTable(const Broker& broker, const std::string& url,
                      const std::string& password = kGatewayPassword,
                      const std::string& extra = "") {
  return "[mqtt]\nurl = \"" + url + "\"\nclient_id = \"gw1\"\ntopic = \"gw1\"\nqos = 1\n" +
         "username = \"gw1\"\npassword_file = \"" + broker.PasswordFile("gw1.pass", password) +
         "\"\n" + extra;
}

std::unique_ptr<ChildProcess> Poll(ScratchFolder& folder, const std::string& config,
                                   std::vector<std::string> args = {"--stats", "1"}) {
  folder.Write("gw1.toml", config);
  args.insert(args.begin(), {kProgram, "poll", folder.Path("gw1.toml")});
  return std::make_unique<ChildProcess>(args);
}

// Reads the poller's output until `match` takes a line (kept in `seen`); false at the bound.
bool ReadUntil(ChildProcess& poll, const std::function<bool(const std::string&)>& match,
               std::vector<std::string>& seen, std::chrono::milliseconds bound = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = poll.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return false;
    seen.push_back(*line);
    if (match(*line)) return true;
  }
  return false;
}

// The `t` of every value of `point` among the lines; for broker lines ("R TOPIC PAYLOAD") the
// payload is what counts.
std::vector<std::string> TimesOf(const std::vector<std::string>& lines, const std::string& point) {
  std::vector<std::string> times;
  for (const std::string& line : lines) {
    const auto brace = line.find('{');
    if (brace == std::string::npos || line.find(point) == std::string::npos) continue;
    const auto record = Json(std::string_view(line).substr(brace));
    if (!record || !record->Member("value") || !record->Member("t")) continue;
    const poll::JsonValue* name = record->Member("point");
    if (name && name->text != point) continue;
    times.push_back(record->Member("t")->text);
  }
  return times;
}

TEST(MqttPoll, ValuesAndStatesArriveOnTheirTopicsWithTheirRetainFlagsAndTheWillOnSigkill) {
  ScratchFolder folder("mqtt-poll-topics");
  Broker broker(folder, WithUsers());
  Subscriber live(broker, "gw1/#");
  live.Ready("gw1/_ready");
  SlaveProcess simulator(kProgram, {"--id", "1-3", "--live"});
  auto poll = Poll(folder, MqttTable(broker, broker.Url()) + Devices(simulator.Pty(), 200, 200));

  ASSERT_TRUE(live.WaitFor("0 gw1/status online")) << poll->Errors();
  ASSERT_TRUE(live.WaitFor([](const std::string& l) {
    return l.starts_with("0 gw1/demo/boiler/setpoint {\"t\":\"");
  })) << poll->Errors();
  const auto stats =
      live.WaitFor([](const std::string& l) { return l.starts_with("0 gw1/stats "); });
  ASSERT_TRUE(stats) << poll->Errors();
  // The stats record with the broker client's own figures beside the lines'.
  const auto record = Json(stats->substr(std::string("0 gw1/stats ").size()));
  ASSERT_TRUE(record && record->Member("stats") && record->Member("stats")->Member("demo"));
  ASSERT_NE(record->Member("mqtt"), nullptr) << *stats;
  EXPECT_TRUE(record->Member("mqtt")->Member("connected")->boolean);

  // A device is online on the broker before its first value.
  const auto& lines = live.Lines();
  const auto online = std::find(lines.begin(), lines.end(), "0 gw1/demo/meter1/status online");
  const auto value = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("0 gw1/demo/meter1/voltage {");
  });
  ASSERT_NE(online, lines.end());
  EXPECT_LT(online, value);

  // A subscriber that comes later gets what is retained: states and values, nothing else.
  Subscriber later(broker, "gw1/#");
  later.WaitFor([](const std::string&) { return false; }, 2s);
  std::vector<std::string> retained;
  for (const std::string& line : later.Lines()) {
    if (!line.starts_with("1 ")) continue;
    retained.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_THAT(retained, ::testing::UnorderedElementsAre(
                            "gw1/status", "gw1/demo/meter1/status", "gw1/demo/boiler/status",
                            "gw1/demo/meter1/voltage", "gw1/demo/meter1/uptime_s",
                            "gw1/demo/boiler/setpoint", "gw1/demo/boiler/limit"));

  poll->Signal(SIGKILL);
  EXPECT_TRUE(live.WaitFor("0 gw1/status offline")) << "no will";
  EXPECT_THAT(poll->Errors(), Not(HasSubstr(kGatewayPassword)));
}

TEST(MqttPoll, ASetReachesTheRegisterOnceAndBadOnesNeverReachTheLine) {
  ScratchFolder folder("mqtt-poll-set");
  Broker broker(folder, WithUsers());
  Subscriber live(broker, "gw1/#");
  live.Ready("gw1/_ready");
  SlaveProcess simulator(kProgram, {"--id", "1-3"});
  // Read once a day: after its first read, every request on the line is a write.
  const std::string devices = Devices(simulator.Pty(), 0, 86'400'000);
  auto poll = Poll(folder, MqttTable(broker, broker.Url()) + devices);
  ASSERT_TRUE(live.WaitFor([](const std::string& l) {
    return l.starts_with("0 gw1/demo/boiler/setpoint {");
  })) << poll->Errors();

  const std::string set = "gw1/demo/boiler/setpoint/set";
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not JSON", "abc"},
      {"out of range", "4000"},  // 40000 tenths: beyond an int16
      {"wrong type", "\"21.5\""},
      {"huge", std::string(300, '1')},
  };
  for (const auto& [what, payload] : bad) Subscriber::Publish(broker, set, payload);
  Subscriber::Publish(broker, "gw1/demo/boiler/limit/set", "5");  // not writable: not subscribed
  Subscriber::Publish(broker, set, "21.5");
  const auto ok = live.WaitFor([](const std::string& l) {
    return l.starts_with("0 gw1/demo/boiler/setpoint/result ") &&
           l.find("\"result\":\"ok\"") != l.npos;
  });
  ASSERT_TRUE(ok) << poll->Errors();
  // The stats after the write: every request the line carried, summed over all stats so far.
  ASSERT_TRUE(live.WaitFor([](const std::string& l) { return l.starts_with("0 gw1/stats "); }));
  long requests = 0;
  long refused = 0;
  for (const std::string& line : live.Lines()) {
    if (line.starts_with("0 gw1/stats ")) {
      const auto record = Json(line.substr(12));
      ASSERT_TRUE(record) << line;
      requests += std::stol(record->Member("stats")->Member("demo")->Member("requests")->text);
    }
    if (line.starts_with("0 gw1/demo/boiler/setpoint/result ") &&
        line.find("\"error\":") != line.npos) {
      ++refused;
    }
    EXPECT_THAT(line, Not(HasSubstr("limit/result")));
  }
  EXPECT_EQ(refused, static_cast<long>(bad.size()));
  EXPECT_EQ(requests, 2) << "one read and the one good write";

  poll->Signal(SIGTERM);
  ASSERT_EQ(poll->Wait(), 0) << poll->Errors();
  // The output has the same write records: the refused ones and the one that went.
  const std::vector<std::string> records = OutputLines(poll->Output());
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& l) { return l.find("\"write\":") != l.npos; }),
            static_cast<long>(bad.size() + 1));
  EXPECT_THAT(poll->Output(), Not(HasSubstr("\"point\":\"limit\"},")));

  // A second master reads the register back.
  auto check = Poll(folder, devices, {"--once"});
  ASSERT_EQ(check->Wait(), 0) << check->Errors();
  EXPECT_THAT(check->Output(), HasSubstr("\"point\":\"setpoint\",\"value\":21.5}"));
}

TEST(MqttPoll, AWrongPasswordOrCaIsSaidOnceAndTheLinesKeepPolling) {
  struct Case {
    const char* name;
    bool tls;
    std::string password;
    bool otherCa;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"wrong password", false, "not-the-password", false,
       "the broker refused the connection: Not authorized (check username and password_file)"},
      {"wrong CA", true, kGatewayPassword, true, "certificate verify failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder("mqtt-poll-refused");
    BrokerConfig config = WithUsers();
    config.tls = c.tls;
    Broker broker(folder, config);
    SlaveProcess simulator(kProgram, {"--id", "1-3", "--live"});
    const std::string ca =
        "ca_file = \"" + (c.otherCa ? broker.OtherCaFile() : broker.CaFile()) + "\"\n";
    auto poll = Poll(folder, MqttTable(broker, broker.Url(), c.password, c.tls ? ca : "") +
                                 Devices(simulator.Pty(), 100, 100));
    std::vector<std::string> seen;
    ASSERT_TRUE(ReadUntil(
        *poll, [&](const std::string&) { return poll->Errors().find(c.said) != std::string::npos; },
        seen))
        << poll->Errors();
    // Values still come, after the refusal was said.
    int values = 0;
    EXPECT_TRUE(ReadUntil(
        *poll,
        [&](const std::string& l) { return l.find("\"value\":") != l.npos && ++values == 10; },
        seen));
    poll->Signal(SIGTERM);
    EXPECT_EQ(poll->Wait(), 0);
    EXPECT_THAT(poll->Errors(), HasSubstr("tolvane poll: mqtt: " + broker.Url() + ": "));
    EXPECT_THAT(poll->Errors(), Not(HasSubstr(c.password)));
  }
}

TEST(MqttPoll, ABrokerAwayForTenSecondsLosesNoValueAtQos1AndKeepsTheirOrder) {
  ScratchFolder folder("mqtt-poll-away");
  BrokerConfig config = WithUsers();
  config.persistence = true;  // the subscriber's session outlives the restart
  Broker broker(folder, config);
  Subscriber live(broker, "gw1/demo/meter1/uptime_s", {"-c", "-i", "checker", "-q", "1"});
  live.Ready("gw1/demo/meter1/uptime_s");
  SlaveProcess simulator(kProgram, {"--id", "1-3", "--live"});
  auto poll = Poll(folder, MqttTable(broker, broker.Url()) + Devices(simulator.Pty(), 100, 1000));
  std::vector<std::string> output;
  ASSERT_TRUE(ReadUntil(
      *poll, [&](const std::string&) { return TimesOf(output, "uptime_s").size() >= 20; }, output))
      << poll->Errors();
  broker.Stop();
  std::this_thread::sleep_for(10s);  // the outage itself, while the poller goes on
  broker.Start();
  // Back once the backoff's next attempt comes (up to 16 s after the drop), and a little more.
  ASSERT_TRUE(ReadUntil(
      *poll,
      [&](const std::string&) { return poll->Errors().find(": connected\n") != std::string::npos; },
      output, 60s))
      << poll->Errors();
  const std::size_t back = TimesOf(output, "uptime_s").size();
  ASSERT_TRUE(ReadUntil(
      *poll, [&](const std::string&) { return TimesOf(output, "uptime_s").size() >= back + 10; },
      output));
  poll->Signal(SIGTERM);
  ASSERT_EQ(poll->Wait(), 0) << poll->Errors();
  for (const std::string& line : OutputLines(poll->Output())) output.push_back(line);
  const std::vector<std::string> made = TimesOf(output, "uptime_s");
  ASSERT_GT(made.size(), 120u);  // 100 ms apart over 10 s away and more

  ASSERT_TRUE(
      live.WaitFor([&](const std::string& l) { return l.find(made.back()) != l.npos; }, 30s))
      << poll->Errors();
  // At QoS 1 a value may come twice (sent again after the drop); none is missing, and each first
  // arrives after the one before it.
  std::vector<std::string> first;
  for (const std::string& t : TimesOf(live.Lines(), "uptime_s")) {
    if (std::find(first.begin(), first.end(), t) == first.end()) first.push_back(t);
  }
  EXPECT_EQ(first, made);
}

// The worst lateness over a run's stats records, in milliseconds.
long WorstLateness(const std::string& output) {
  long worst = -1;
  for (const std::string& line : OutputLines(output)) {
    const auto record = Json(line);
    if (!record || !record->Member("stats")) continue;
    worst = std::max(
        worst, std::stol(record->Member("stats")->Member("demo")->Member("late_ms_p95")->text));
  }
  return worst;
}

TEST(MqttPoll, ABlackHoledBrokerTakesNoTimeFromTheLines) {
  ScratchFolder folder("mqtt-poll-blackhole");
  Broker broker(folder, WithUsers());  // for its password file only
  LoopbackListener hole;               // takes connections into its backlog and never answers
  SlaveProcess simulator(kProgram, {"--id", "1-3", "--live"});
  const std::string devices = Devices(simulator.Pty(), 50, 50);
  const std::vector<std::string> args = {"--stats", "1", "--for", "5"};

  auto plain = Poll(folder, devices, args);
  ASSERT_EQ(plain->Wait(), 0) << plain->Errors();
  auto held = Poll(
      folder, MqttTable(broker, "mqtt://127.0.0.1:" + std::to_string(hole.Port())) + devices, args);
  ASSERT_EQ(held->Wait(), 0) << held->Errors();
  const long without = WorstLateness(plain->Output());
  const long with = WorstLateness(held->Output());
  ASSERT_GE(without, 0) << plain->Output();
  ASSERT_GE(with, 0) << held->Output();
  RecordProperty("late_ms_p95_without_mqtt", static_cast<int>(without));
  RecordProperty("late_ms_p95_black_holed", static_cast<int>(with));
  // The lines' lateness is the scheduler's own; a loop that waited on the broker would show
  // seconds here. A margin for a busy machine.
  EXPECT_LE(with, 2 * without + 50) << "without MQTT " << without << " ms, with " << with << " ms";
}

TEST(MqttPoll, CheckShowsTheBrokerTableAndReadsThePasswordFileWithoutShowingIt) {
  ScratchFolder folder("mqtt-poll-check");
  const std::string table =
      "[mqtt]\nurl = \"mqtts://broker.example:8883\"\nusername = \"gw1\"\n"
      "password_file = \"" +
      folder.Path("gw1.pass") + "\"\nca_file = \"ca.pem\"\n";
  const std::string devices = Devices("/dev/ttyUSB0", 0, 1000);
  folder.Write("gw1.pass", std::string(kGatewayPassword) + "\n");

  ::chmod(folder.Path("gw1.pass").c_str(), 0644);  // others may read it
  auto open = Poll(folder, table + devices, {"--check"});
  EXPECT_EQ(open->Wait(), 2);
  EXPECT_THAT(open->Errors(),
              ::testing::StartsWith("ERROR " + folder.Path("gw1.toml") + ":4:17: password_file: "));
  EXPECT_THAT(open->Errors(), HasSubstr("chmod 600"));

  ::chmod(folder.Path("gw1.pass").c_str(), 0600);
  auto check = Poll(folder, table + devices, {"--check"});
  ASSERT_EQ(check->Wait(), 0) << check->Errors();
  EXPECT_THAT(check->Output(), HasSubstr("MQTT mqtts://broker.example:8883 client_id=tolvane-"));
  EXPECT_THAT(check->Output(), HasSubstr(" username=gw1 password_file=" + folder.Path("gw1.pass") +
                                         " ca_file=ca.pem\n"));
  EXPECT_THAT(check->Output() + check->Errors(), Not(HasSubstr(kGatewayPassword)));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::testing
