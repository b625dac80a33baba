// What publishing costs `tolvane poll`: the same poll of simulators on ptys run without [mqtt],
// then publishing every value to Debian's mosquitto on loopback at QoS 0 and at QoS 1. For each:
// values a second, the poller's CPU per value (its whole process, from the kernel's accounting
// when it is reaped) and the broker's. Target: publishing adds at most 20% to the poller's CPU
// per value; the verdict is printed, and the program exits 0 either way (the figure is reported,
// see docs/BENCHMARKS.md for where the time goes).
//
//   tolvane_mqttpollcost [SECONDS]   (each run; 5 by default)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ProcessCpu.h"
#include "mqtt/Broker.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/SlaveProcess.h"

namespace tolvane::bench {
namespace {

constexpr int kLines = 4;
constexpr int kDevices = 4;  // per line, slaves 1 to 4

struct Run {
  double rate;          // values a second
  double pollMicros;    // the poller's CPU per value
  double brokerMicros;  // the broker's CPU per value
};

// kLines lines of kDevices devices, each one read of `points` holding registers every 10 ms.
std::string Config(const std::vector<std::string>& ptys, int points, const std::string& out) {
  std::string text = "[output]\nfile = \"" + out + "\"\n";
  for (int l = 0; l < kLines; ++l) {
    text += "[[line]]\nname = \"l" + std::to_string(l) + "\"\nport = \"" + ptys[l] +
            "\"\ntimeout_ms = 1000\n";
    for (int d = 1; d <= kDevices; ++d) {
      text += "[[line.device]]\nname = \"d" + std::to_string(d) +
              "\"\nslave = " + std::to_string(d) + "\ninterval_ms = 10\n";
      for (int p = 0; p < points; ++p) {
        text += "[[line.device.point]]\nname = \"p" + std::to_string(p) +
                "\"\ntable = \"holding\"\naddress = " + std::to_string(p) + "\n";
      }
    }
  }
  return text;
}

long CountValues(const std::string& text) {
  long count = 0;
  for (auto at = text.find("\"value\":"); at != std::string::npos;
       at = text.find("\"value\":", at + 1)) {
    ++count;
  }
  return count;
}

Run Once(testing::ScratchFolder& folder, const testing::Broker& broker,
         const std::vector<std::string>& ptys, int points, int qos, int seconds) {
  const std::string out = folder.Path("values.jsonl");
  std::remove(out.c_str());
  std::string config = Config(ptys, points, out);
  if (qos >= 0) {
    config += "[mqtt]\nurl = \"" + broker.Url() + "\"\nclient_id = \"gw1\"\ntopic = \"gw1\"\n" +
              "qos = " + std::to_string(qos) + "\n";
  }
  folder.Write("gw1.toml", config);
  const double brokerBefore = ProcessCpuSeconds(broker.Pid());
  const double before = ReapedChildrenCpuSeconds();
  testing::ChildProcess poll(
      {TOLVANE_PROGRAM, "poll", folder.Path("gw1.toml"), "--for", std::to_string(seconds)});
  const auto status = poll.Wait(std::chrono::seconds(seconds + 30));
  const double cpu = ReapedChildrenCpuSeconds() - before;
  const double brokerCpu = ProcessCpuSeconds(broker.Pid()) - brokerBefore;
  if (status != 0) {
    std::fprintf(stderr, "tolvane_mqttpollcost: tolvane poll ended badly: %s\n",
                 poll.Errors().c_str());
    std::exit(1);
  }
  const double values = static_cast<double>(CountValues(folder.Read("values.jsonl")));
  return {values / seconds, cpu * 1e6 / values, brokerCpu * 1e6 / values};
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  using namespace tolvane;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: tolvane_mqttpollcost [SECONDS]   (SECONDS > 0)\n");
    return 2;
  }
  testing::ScratchFolder folder("mqtt-poll-cost");
  testing::Broker broker(folder, {});
  std::vector<std::unique_ptr<testing::SlaveProcess>> simulators;
  std::vector<std::string> ptys;
  for (int l = 0; l < bench::kLines; ++l) {
    simulators.push_back(std::make_unique<testing::SlaveProcess>(
        TOLVANE_PROGRAM, std::vector<std::string>{"--id", "1-4"}));
    ptys.push_back(simulators.back()->Pty());
  }
  std::printf("tolvane poll, %d lines x %d devices on simulator ptys, %d s a run\n", bench::kLines,
              bench::kDevices, seconds);
  std::printf("%-7s %-7s %10s %14s %8s %16s\n", "points", "mqtt", "values/s", "poll CPU us/val",
              "added", "broker CPU us/val");
  bool met = true;
  for (const int points : {10, 100}) {
    const auto plain = bench::Once(folder, broker, ptys, points, -1, seconds);
    std::printf("%-7d %-7s %10.0f %14.2f %8s %16s\n", points, "none", plain.rate, plain.pollMicros,
                "-", "-");
    for (const int qos : {0, 1}) {
      const auto run = bench::Once(folder, broker, ptys, points, qos, seconds);
      const double added = 100.0 * (run.pollMicros / plain.pollMicros - 1);
      met = met && added <= 20;
      std::printf("%-7d qos %-3d %10.0f %14.2f %7.0f%% %16.2f\n", points, qos, run.rate,
                  run.pollMicros, added, run.brokerMicros);
    }
  }
  std::printf("target (publishing adds <= 20%% to the poller's CPU per value): %s\n",
              met ? "met" : "missed");
  return 0;
}
