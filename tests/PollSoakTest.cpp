// The poller's soak: `tolvane poll` over five lines of three slaves each, served by `tolvane slave`
// with its faults (dropped, damaged, delayed and split replies, exceptions); one line's simulator
// is killed and started again. Every device's records must follow its plan cycle after cycle:
// each read gives exactly one value record per point or one error record naming them, none
// twice, none left out, across the kill and the restart. The killed line's devices go offline
// once and come back once; no other device goes offline. The poller's resident memory stays
// flat.
//
// TOLVANE_POLL_SOAK_SECONDS sets the length (a short run by default; make soak runs 600).
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "poll/ConfigReader.h"
#include "poll/Json.h"
#include "poll/ReadPlan.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace tolvane {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScratchFolder;

const std::string kProgram = std::string(TOLVANE_BINARY_DIR) + "/tolvane";

long Seconds() {
  const char* text = std::getenv("TOLVANE_POLL_SOAK_SECONDS");
  return text ? std::max(10L, std::strtol(text, nullptr, 10)) : 16;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

struct LinePlan {
  std::string name;
  std::vector<std::string> options;  // of tolvane slave
};

const std::vector<LinePlan> kLines = {
    {"drops", {"--drop", "7"}},
    {"damage", {"--corrupt", "5"}},
    {"slow", {"--delay", "30", "--split", "3"}},
    {"refused", {"--exception", "4"}},
    {"killed", {}},
};

// `tolvane slave --pty --id 1-3` with the line's faults; its pty is reached through a link in the
// scratch folder, so that a restarted simulator takes the place of the one before.
class Simulator {
 public:
  Simulator(const LinePlan& plan, std::string link) : plan_(plan), link_(std::move(link)) {
    Start();
  }
  void Start() {
    std::vector<std::string> argv = {kProgram, "slave", "--pty", "--id", "1-3"};
    argv.insert(argv.end(), plan_.options.begin(), plan_.options.end());
    child_ = std::make_unique<ChildProcess>(argv);
    const auto first = child_->ReadLine();
    ASSERT_TRUE(first && first->starts_with("PTY ")) << child_->Errors();
    const std::string temporary = link_ + ".new";
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(first->substr(4), temporary);
    std::filesystem::rename(temporary, link_);
  }
  // The link goes first: once the simulator is gone its pty's number is free, and another
  // program's new pty may take it; a poller reopening the old path would talk to that one.
  void Kill() {
    std::filesystem::remove(link_);
    child_->Signal(SIGKILL);
    child_->Wait();
  }

 private:
  LinePlan plan_;
  std::string link_;
  std::unique_ptr<ChildProcess> child_;
};

std::string Config(const ScratchFolder& folder) {
  std::string toml = "[output]\nfile = \"" + folder.Path("records.jsonl") + "\"\n";
  for (const LinePlan& line : kLines) {
    toml += "[[line]]\nname = \"" + line.name + "\"\nport = \"" + folder.Path(line.name) +
            "\"\ntimeout_ms = 300\n";
    for (int slave = 1; slave <= 3; ++slave) {
      toml += "[[line.device]]\nname = \"m" + std::to_string(slave) +
              "\"\nslave = " + std::to_string(slave) +
              "\ninterval_ms = 250\nretries = 1\noffline_after = 2\nprobe_ms = 1000\n";
      // Three reads: two registers apart, a float beyond a hole, a coil.
      const char* points[] = {
          "name = \"a\"\ntable = \"input\"\naddress = 0\n",
          "name = \"b\"\ntable = \"input\"\naddress = 3\ntype = \"int32\"\n",
          "name = \"c\"\ntable = \"holding\"\naddress = 40\ntype = \"float32\"\norder = \"CDAB\"\n",
          "name = \"d\"\ntable = \"holding\"\naddress = 43\n",
          "name = \"e\"\ntable = \"coil\"\naddress = 5\n",
      };
      for (const char* point : points) toml += "[[line.device.point]]\n" + std::string(point);
    }
  }
  return toml;
}

TEST(PollSoak, EveryReadGivesOneRecordPerPointAndTheKilledLineComesBack) {
  ScratchFolder folder("pollsoak");
  std::vector<std::unique_ptr<Simulator>> simulators;
  for (const LinePlan& line : kLines) {
    simulators.push_back(std::make_unique<Simulator>(line, folder.Path(line.name)));
  }
  folder.Write("soak.toml", Config(folder));
  const poll::ConfigResult config = poll::ReadConfigFile(folder.Path("soak.toml"), {});
  ASSERT_TRUE(config.config.has_value());

  const long seconds = Seconds();
  ChildProcess poll({kProgram, "poll", folder.Path("soak.toml"), "--stats", "5"});
  const auto start = std::chrono::steady_clock::now();
  const auto at = [&](double share) {
    return start + std::chrono::milliseconds(static_cast<long>(share * 1000.0 * seconds));
  };
  std::this_thread::sleep_until(at(0.2));
  const long rssEarly = ResidentKiB(poll.Pid());
  std::this_thread::sleep_until(at(0.3));
  simulators.back()->Kill();
  std::this_thread::sleep_until(at(0.55));
  simulators.back()->Start();
  std::this_thread::sleep_until(at(1.0));
  const long rssLate = ResidentKiB(poll.Pid());
  poll.Signal(SIGTERM);
  ASSERT_EQ(poll.Wait(), 0) << poll.Errors();

  // Each device's points in the order its cycle reads them.
  std::map<std::string, std::vector<std::string>> cycle;
  for (const poll::Line& line : config.config->lines) {
    for (const poll::Device& device : line.devices) {
      std::vector<std::string>& order = cycle[line.name + "/" + device.name];
      for (const poll::PlannedRead& read : poll::PlanDevice(device)) {
        for (std::size_t i : read.points) order.push_back(device.points[i].name);
      }
    }
  }
  std::map<std::string, std::size_t> next;  // where each device stands in its cycle
  std::map<std::string, long> cycles, offline, online, errors;
  long stats = 0;
  std::ifstream records(folder.Path("records.jsonl"));
  std::string text;
  long count = 0;
  while (std::getline(records, text)) {
    ++count;
    std::string error;
    const auto record = poll::ParseJson(text, error);
    ASSERT_TRUE(record.has_value()) << text << ": " << error;
    if (record->Member("stats")) {
      ++stats;
      continue;
    }
    const std::string device = record->Member("line")->text + "/" + record->Member("device")->text;
    if (const auto* state = record->Member("state")) {
      ++(state->text == "online" ? online : offline)[device];
      continue;
    }
    std::vector<std::string> points;
    if (const auto* point = record->Member("point")) {
      points.push_back(point->text);
    } else {
      ++errors[device];
      for (const auto& p : record->Member("points")->items) points.push_back(p.text);
    }
    const std::vector<std::string>& order = cycle.at(device);
    for (const std::string& point : points) {
      std::size_t& at = next[device];
      ASSERT_EQ(point, order[at]) << device << ", record " << count << ": " << text;
      if (++at == order.size()) {
        at = 0;
        ++cycles[device];
      }
    }
  }
  EXPECT_GE(stats, seconds / 5 - 1);
  for (const auto& [device, order] : cycle) {
    SCOPED_TRACE(device);
    const bool killed = device.starts_with("killed/");
    EXPECT_EQ(offline[device], killed ? 1 : 0);
    EXPECT_EQ(online[device], killed ? 1 : 0);
    // Every line kept polling: at least a cycle a second on the worst of them.
    EXPECT_GE(cycles[device], seconds / 2);
    // Every read of the refusing line is an exception: three a cycle, the last cycle cut short.
    if (device.starts_with("refused/")) {
      EXPECT_GE(errors[device], 3 * cycles[device]);
      EXPECT_LE(errors[device], 3 * cycles[device] + 2);
    }
  }
#if !defined(TOLVANE_SANITIZED)
  // Memory: flat once running (allocator slack aside). The sanitizers keep freed memory in
  // quarantine, so only a plain build measures growth.
  EXPECT_LE(rssLate, rssEarly + 1024) << "early " << rssEarly << " KiB, late " << rssLate;
#endif
  std::printf("poll soak: %ld s, %ld records, %ld stats records; resident %ld KiB, then %ld KiB\n",
              seconds, count, stats, rssEarly, rssLate);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane
