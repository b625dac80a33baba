// tolvane poll as a user runs it, against tolvane slave on a pty: the example config, the plan,
// broken configs, writes from standard input, the output formats, ending on a signal.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poll/Json.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/SlaveProcess.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::AllOf;
using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::OutputLines;
using testing::ScratchFolder;
using ::testing::StartsWith;

// Both folders come from macros that must expand to string literals, so the tests do not depend on
// the directory they are started from.
const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";
const std::string kExample = std::string(TOLVANE_SOURCE_DIR) + "/examples/poll.toml";

// `tolvane slave --pty` with these options, and the pty it serves.
class Simulator : public testing::SlaveProcess {
 public:
  explicit Simulator(std::vector<std::string> options)
      : SlaveProcess(kProgram, std::move(options)) {}
};

// Puts the program and its subcommand in front, so the tests list just what a user would type
// after "tolvane poll".
std::vector<std::string> Poll(std::vector<std::string> args) {
  args.insert(args.begin(), {kProgram, "poll"});
  return args;
}

// Builds a config with one line, one device and two points: r, an input register, and set, a
// writable holding register with scale 0.5. The output keys land under [output] and must end with
// a newline, as the next table header follows directly. The point keys come last and so belong to
// the point named set. One test expects exact line and column numbers, so adding or moving a line
// here changes its messages.
std::string OneDevice(const std::string& port, const std::string& pointKeys = "",
                      const std::string& outputKeys = "") {
  return "[output]\n" + outputKeys + "[[line]]\nname = \"l\"\nport = \"" + port +
         "\"\ntimeout_ms = 1000\n[[line.device]]\nname = \"d\"\nslave = 1\ninterval_ms = 100\n"
         "[[line.device.point]]\nname = \"r\"\ntable = \"input\"\naddress = 7\n" +
         "[[line.device.point]]\nname = \"set\"\ntable = \"holding\"\naddress = 3\n"
         "writable = true\nscale = 0.5\n" +
         pointKeys;
}

TEST(PollCommand, ReadsEveryPointOfTheExampleOnceAndExitsZero) {
  // Declared before the poll process so that it is destroyed after it and the pty outlives its
  // user.
  Simulator simulator({"--id", "1-3", "--live"});
  // The --port option replaces the port of the line named demo, which lets the example config run
  // unchanged against the simulator.
  ChildProcess poll(Poll({kExample, "--once", "--port", "demo=" + simulator.Pty()}));
  ASSERT_EQ(poll.Wait(), 0) << poll.Errors();
  EXPECT_EQ(poll.Errors(), "");
  const std::vector<std::string> records = OutputLines(poll.Output());
  std::vector<std::string> points;
  for (const std::string& record : records) {
    std::string error;
    const auto value = poll::ParseJson(record, error);
    ASSERT_TRUE(value.has_value()) << record << ": " << error;
    // A record that reports an error has no value member, so a failed read stops the test here
    // with the record shown.
    ASSERT_NE(value->Member("value"), nullptr) << record;
    points.push_back(value->Member("device")->text + "." + value->Member("point")->text);
  }
  EXPECT_THAT(points, ::testing::UnorderedElementsAre("meter1.voltage", "meter1.uptime_s",
                                                      "meter1.voltage_cdab", "meter2.voltage",
                                                      "meter2.address", "boiler.flame",
                                                      "boiler.setpoint", "boiler.pump"));
  // The closing brace is part of the match, so a value such as 20 cannot pass for 2.
  EXPECT_THAT(poll.Output(), HasSubstr("\"device\":\"meter2\",\"point\":\"address\",\"value\":2}"));
}

// A plan line names the line, device and table, then the start and count of the read, then the
// points it serves. The three input points of meter1 share one read of 6 from 0, while the boiler
// needs three reads because its points lie in three tables.
TEST(PollCommand, CheckPrintsThePlanAndOpensNothing) {
  ChildProcess poll(Poll({kExample, "--check"}));  // /dev/ttyUSB0 need not exist
  ASSERT_EQ(poll.Wait(), 0) << poll.Errors();
  EXPECT_EQ(poll.Output(),
            "PLAN demo meter1 input 0 6 voltage uptime_s voltage_cdab\n"
            "PLAN demo meter2 input 0 4 voltage address\n"
            "PLAN demo boiler coil 0 1 pump\n"
            "PLAN demo boiler discrete 0 1 flame\n"
            "PLAN demo boiler holding 10 1 setpoint\n");
}

TEST(PollCommand, ABrokenConfigExitsTwoWithItsFaultsAndOpensNothing) {
  ScratchFolder folder("poll");
  // Two faults in one config, to show that the first does not hide the second. The output file is
  // named so that its absence at the end proves it was not created.
  folder.Write("bad.toml", OneDevice("tcp://127.0.0.1:0", "bogus = 1\n",
                                     "file = \"" + folder.Path("out.jsonl") + "\"\n"));
  ChildProcess poll(Poll({folder.Path("bad.toml")}));
  EXPECT_EQ(poll.Wait(), 2);
  EXPECT_EQ(poll.Output(), "");
  EXPECT_EQ(poll.Errors(), "ERROR " + folder.Path("bad.toml") +
                               ":5:8: port: tcp://127.0.0.1:0: '0' is not a port from 1 to 65535\n"
                               "ERROR " +
                               folder.Path("bad.toml") +
                               ":21:1: unknown key 'bogus' in [[line.device.point]]\n");
  EXPECT_THAT(folder.Files(), ::testing::ElementsAre("bad.toml"));  // no output file made
}

TEST(PollCommand, BadCommandLinesSayWhatIsWrong) {
  // The test does not create a.toml, so rows using it must fail on their arguments before any
  // config is read. The row with the line name "nope" uses the real example, since the name can
  // only be checked against a loaded config.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "tolvane poll: CONFIG is missing\n"},
      {{"a.toml", "b.toml"}, "tolvane poll: one CONFIG only, not also 'b.toml'\n"},
      {{"a.toml", "--for", "0"}, "tolvane poll: --for: '0' is not a number of seconds"},
      {{"a.toml", "--stats"}, "tolvane poll: --stats needs a value\n"},
      {{"a.toml", "--once=1"}, "tolvane poll: --once takes no value\n"},
      {{"a.toml", "--port", "demo"}, "tolvane poll: --port: 'demo' is not LINE=SPEC\n"},
      {{"a.toml", "--fast"}, "tolvane poll: unknown option '--fast'\n"},
      {{kExample, "--port", "nope=/dev/null"},
       "tolvane poll: --port: " + kExample + " has no line 'nope'\n"},
      {{kExample, "--port", "demo=/dev/x,gap=fast"}, "tolvane poll: --port demo=/dev/x,gap=fast: "},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildProcess poll(Poll(args));
    EXPECT_EQ(poll.Wait(), 2);
    // Compared by prefix because some messages carry on after the part given in the table.
    EXPECT_THAT(poll.Errors(), StartsWith(error));
    EXPECT_EQ(poll.Output(), "");
  }
  ChildProcess help(Poll({"--help"}));
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_THAT(help.Output(), StartsWith("usage: tolvane poll CONFIG"));
}

// With scale 0.5, 21.5 is 43 steps and is accepted, while 21.25 would be 42.5 steps and is
// refused. The third input is not JSON, so its record has empty names.
TEST(PollCommand, TakesWritesFromStandardInputEachWithOneRecord) {
  Simulator simulator({});
  ScratchFolder folder("poll");
  folder.Write("poll.toml", OneDevice(simulator.Pty()));
  ChildProcess poll(Poll({folder.Path("poll.toml")}), true);
  poll.WriteInput(R"({"write":{"line":"l","device":"d","point":"set","value":21.5}})"
                  "\n"
                  R"({"write":{"line":"l","device":"d","point":"set","value":21.25}})"
                  "\n"
                  "not json\n");
  std::vector<std::string> writes;
  std::optional<std::string> readBack;
  // Polling goes on without end here, so the line count bounds the loop, and the wait for a line
  // is bounded as well.
  for (int i = 0; i < 200 && !readBack; ++i) {
    const auto line = poll.ReadLine(5s);
    ASSERT_TRUE(line.has_value()) << poll.Errors();
    if (line->find("\"write\"") != std::string::npos) writes.push_back(*line);
    // The new value counts once all three write records are in. If it shows up earlier, a later
    // cycle reports it again, since the device is read every 100 ms.
    if (writes.size() == 3 &&
        line->find("\"point\":\"set\",\"value\":21.5}") != std::string::npos) {
      readBack = *line;
    }
  }
  ASSERT_TRUE(readBack.has_value());
  ASSERT_EQ(writes.size(), 3u);
  // Write records may arrive in any order, so they are sorted by what follows the time. Empty
  // names sort before "l", and "error" before "result", which fixes the order checked below. A
  // record shorter than 30 characters would make substr throw.
  std::sort(writes.begin(), writes.end(), [](const std::string& a, const std::string& b) {
    return a.substr(30) < b.substr(30);  // after the time
  });
  EXPECT_THAT(writes[0],
              HasSubstr(R"("write":{"line":"","device":"","point":""},"error":"not JSON: )"));
  EXPECT_THAT(
      writes[1],
      HasSubstr(
          R"("write":{"line":"l","device":"d","point":"set"},"error":"21.25 is not a whole number of steps of the scale")"));
  EXPECT_THAT(writes[2],
              HasSubstr(R"("write":{"line":"l","device":"d","point":"set"},"result":"ok")"));
  poll.Signal(SIGTERM);
  EXPECT_EQ(poll.Wait(), 0);
}

// Two runs append to one file: a header and twice two values make 5 lines. The fourth line must be
// a value again, not a second header. The refused write has no place among the CSV columns, so its
// record goes to standard error, and the run still exits 0.
TEST(PollCommand, AppendsCsvToAFileWithItsHeaderOnceAndSaysTheRestOnStandardError) {
  Simulator simulator({});
  ScratchFolder folder("poll");
  const std::string out = folder.Path("values.csv");
  folder.Write("poll.toml",
               OneDevice(simulator.Pty(), "", "format = \"csv\"\nfile = \"" + out + "\"\n"));
  for (int run = 0; run < 2; ++run) {
    ChildProcess poll(Poll({folder.Path("poll.toml"), "--once", "--stats", "60"}), true);
    poll.WriteInput(R"({"write":{"line":"l","device":"d","point":"r","value":1}})"
                    "\n");
    ASSERT_EQ(poll.Wait(), 0) << poll.Errors();
    EXPECT_EQ(poll.Output(), "");
    EXPECT_THAT(poll.Errors(), HasSubstr(R"("error":"point \"r\" is not writable")"));
  }
  const std::vector<std::string> lines = OutputLines(folder.Read("values.csv"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "t,line,device,point,value");
  EXPECT_THAT(lines[1], AllOf(StartsWith("20"), ::testing::EndsWith("Z,l,d,r,7")));
  EXPECT_THAT(lines[2], ::testing::EndsWith(",l,d,set,0"));
  EXPECT_THAT(lines[3], ::testing::EndsWith(",l,d,r,7"));
}

// The unscaled point is written as an integer with the suffix i, while the scale of 0.5 makes the
// other a float without it. The six closing zeros show a time in whole milliseconds expressed in
// nanoseconds.
TEST(PollCommand, InfluxLinesCarryTheReplysTimeInNanoseconds) {
  Simulator simulator({});
  ScratchFolder folder("poll");
  folder.Write("poll.toml", OneDevice(simulator.Pty(), "", "format = \"influx\"\n"));
  ChildProcess poll(Poll({folder.Path("poll.toml"), "--once"}));
  ASSERT_EQ(poll.Wait(), 0) << poll.Errors();
  const std::vector<std::string> lines = OutputLines(poll.Output());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("tolvane,line=l,device=d r=7i [0-9]+000000"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("tolvane,line=l,device=d set=0 [0-9]+000000"));
}

// The two points lie in different tables and need separate reads, so there are two error records,
// naming one point apiece. A failed read makes a --once run exit with 1.
TEST(PollCommand, AnExceptionReplyIsReportedBeforeTheTimeout) {
  Simulator simulator({"--exception", "2"});
  ScratchFolder folder("poll");
  folder.Write("poll.toml", OneDevice(simulator.Pty()));
  // Started before the process, so its start-up time counts towards the limit too.
  const auto start = std::chrono::steady_clock::now();
  ChildProcess poll(Poll({folder.Path("poll.toml"), "--once"}));
  EXPECT_EQ(poll.Wait(), 1);
  // Two reads, each refused at once; a timeout would take a second each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  const std::vector<std::string> lines = OutputLines(poll.Output());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(R"("error":"exception 2","points":["r"])"));
  EXPECT_THAT(lines[1], HasSubstr(R"("error":"exception 2","points":["set"])"));
}

TEST(PollCommand, EndsCleanlyOnASignal) {
  Simulator simulator({});
  ScratchFolder folder("poll");
  folder.Write("poll.toml", OneDevice(simulator.Pty()));
  for (int signal : {SIGINT, SIGTERM}) {
    ChildProcess poll(Poll({folder.Path("poll.toml")}));
    // Waiting for a first record makes sure that polling is under way before the signal is sent.
    ASSERT_TRUE(poll.ReadLine().has_value()) << poll.Errors();
    poll.Signal(signal);
    EXPECT_EQ(poll.Wait(), 0);
    EXPECT_EQ(poll.Errors(), "");
    // Every record ends whole.
    EXPECT_TRUE(poll.Output().empty() || poll.Output().back() == '\n');
  }
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
