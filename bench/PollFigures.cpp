// The poller's figures, each against its target, side by side in one run:
//   line time   32 devices x 50 points (a config generated with a fixed seed) at 9600 paced: the
//               cycle against the sum of its reads' line times (request + gap + reply + gap)
//   dead slave  1 of 16 devices silent (timeout 500 ms, probe_ms 5000): once it is offline, what
//               the others lose against what its probes take, over 60 s
//   writes      from the write command read to its request's first byte on the line, on a
//               busy line: p99 against one transaction in flight + the gap + 1 ms
//   cost        on gapless ptys, the poller's CPU per read and its rate against the bare
//               control's round trip; 64 lines x 16 devices at 38400 paced on one loop
// Exits 1 when a figure misses its target.
//
//   tolvane_pollfigures [FIGURE...]   (linetime deadslave writes cost lines; all by default)
//   tolvane_pollfigures --config      (prints the line-time config)
//   tolvane_pollfigures --one bare|quiet|poller [READS]   (one cost run, for callgrind or strace)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/LineLimit.h"
#include "bench/PollRig.h"
#include "bench/Repeater.h"
#include "bench/SimulatorPorts.h"
#include "bench/SimulatorThreads.h"
#include "poll/CommandLines.h"
#include "poll/ReadPlan.h"
#include "poll/WriteCommand.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// 11 bits a character (8 data bits, even parity, one stop bit).
double CharacterSeconds(int baud) {
  return 11.0 / baud;
}

// A read's time on a paced line: request, the slave's silence, reply, the master's silence.
double ReadLineTime(const poll::PlannedRead& read, int baud) {
  const long reply = poll::IsBitTable(read.table) ? 5 + (read.count + 7) / 8 : 5 + 2L * read.count;
  return (8 + reply) * CharacterSeconds(baud) + 2 * FrameSilence(baud);
}

// 32 devices of 50 points each over holding and input registers, scattered: mostly neighbours,
// some small holes (within max_hole 8) and some large ones, a fifth of them 32-bit.
std::string LineTimeConfig(const std::string& port) {
  std::mt19937 random(20261225);
  std::string toml = "[[line]]\nname = \"bench\"\nport = \"" + port +
                     "\"\nsettings = \"9600,E,8,1\"\ntimeout_ms = 2000\n";
  for (int d = 1; d <= 32; ++d) {
    toml += "[[line.device]]\nname = \"d" + std::to_string(d) + "\"\nslave = " + std::to_string(d) +
            "\ninterval_ms = 10\nretries = 0\n";
    long next[2] = {static_cast<long>(random() % 40), static_cast<long>(random() % 40)};
    for (int p = 0; p < 50; ++p) {
      const int table = static_cast<int>(random() % 2);
      const bool wide = random() % 5 == 0;
      const int hole =
          random() % 10 < 6 ? 0 : (random() % 10 < 7 ? 1 + random() % 6 : 9 + random() % 40);
      const long address = next[table] + hole;
      next[table] = address + (wide ? 2 : 1);
      toml += "[[line.device.point]]\nname = \"p" + std::to_string(p) + "\"\ntable = \"" +
              (table ? "holding" : "input") + "\"\naddress = " + std::to_string(address) +
              "\ntype = \"" + (wide ? "float32" : "uint16") + "\"\n";
    }
  }
  return toml;
}

// `devices` devices of one read of ten registers (ten points) each, always due; device d is
// slave d unless all are slave 1.
struct Reads {
  std::vector<std::string> ports;  // one line each
  std::string settings = "9600,E,8,1";
  int devices = 16;
  bool oneSlave = false;
  std::string deviceKeys{};
};
std::string ReadsConfig(const Reads& r) {
  std::string toml;
  for (std::size_t l = 0; l < r.ports.size(); ++l) {
    toml += "[[line]]\nname = \"l" + std::to_string(l) + "\"\nport = \"" + r.ports[l] +
            "\"\nsettings = \"" + r.settings + "\"\ntimeout_ms = 500\n";
    for (int d = 1; d <= r.devices; ++d) {
      toml += "[[line.device]]\nname = \"d" + std::to_string(d) +
              "\"\nslave = " + std::to_string(r.oneSlave ? 1 : d) +
              "\ninterval_ms = 10\nretries = 0\n" + r.deviceKeys;
      for (int p = 0; p < 10; ++p) {
        toml += "[[line.device.point]]\nname = \"r" + std::to_string(p) +
                "\"\ntable = \"holding\"\naddress = " + std::to_string(p) + "\nwritable = true\n";
      }
    }
  }
  return toml;
}

bool Report(const char* figure, const std::string& measured, const std::string& target, bool met) {
  std::printf("%-12s %-58s %-34s %s\n", figure, measured.c_str(), target.c_str(),
              met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// --- Line time ---
bool LineTime() {
  const SimulatorPorts simulator(1, {"--pace", "9600", "--id", "1-32"});
  PollRig rig(LineTimeConfig(simulator.Path(0)), {.stats = 10s});
  double expected = 0;
  long reads = 0;
  for (const poll::Device& device : rig.config.lines[0].devices) {
    for (const poll::PlannedRead& read : poll::PlanDevice(device)) {
      expected += ReadLineTime(read, 9600);
      ++reads;
    }
  }
  rig.poller->Start();
  // The first stats record covers the start; three more a steady line.
  rig.RunUntil([&] { return rig.counts.beats.size() >= 4; }, 120s);
  rig.Stop();
  long requests = 0, timeouts = 0;
  for (std::size_t i = 1; i < rig.counts.beats.size(); ++i) {
    requests += rig.counts.beats[i].requests;
    timeouts += rig.counts.beats[i].timeouts;
  }
  const double span = 10.0 * static_cast<double>(rig.counts.beats.size() - 1);
  const double cycle = span * static_cast<double>(reads) / static_cast<double>(requests);
  const double over = cycle / expected - 1;
  return Report(
      "line time",
      Format("%ld reads a cycle for 1600 points; cycle %.3f s, reads' sum %.3f s: %+.2f%%", reads,
             cycle, expected, 100 * over),
      "cycle within 2% of the reads' sum", std::abs(over) <= 0.02 && timeouts == 0);
}

// --- A dead slave ---
// Reads the line carried in the 60 s after the first stats record at or past `from` (its index),
// and the values that came in them.
struct Span {
  long requests = 0;
  long values = 0;
};
Span SpanFrom(const CountingSink& counts, std::size_t from, std::size_t beats) {
  Span span;
  for (std::size_t i = from + 1; i <= from + beats; ++i) span.requests += counts.beats[i].requests;
  span.values = counts.beats[from + beats].values - counts.beats[from].values;
  return span;
}

bool DeadSlave() {
  const SimulatorPorts simulator(1, {"--pace", "9600", "--id", "1-15"});
  const std::string extra = "offline_after = 3\nprobe_ms = 5000\n";
  constexpr std::size_t kBeats = 12;  // of 5 s: 60 s
  // The fifteen alone.
  Span alone;
  {
    PollRig rig(ReadsConfig({.ports = {simulator.Path(0)}, .devices = 15, .deviceKeys = extra}),
                {.stats = 5s});
    rig.poller->Start();
    rig.RunUntil([&] { return rig.counts.beats.size() > kBeats + 1; }, 90s);
    rig.Stop();
    alone = SpanFrom(rig.counts, 1, kBeats);
  }
  // With the sixteenth silent, from the first stats record after it went offline.
  PollRig rig(ReadsConfig({.ports = {simulator.Path(0)}, .devices = 16, .deviceKeys = extra}),
              {.stats = 5s});
  rig.poller->Start();
  rig.RunUntil([&] { return rig.counts.offlines >= 1; }, 60s);
  const std::size_t from = rig.counts.beats.size();
  rig.RunUntil([&] { return rig.counts.beats.size() > from + kBeats; }, 90s);
  rig.Stop();
  const Span dead = SpanFrom(rig.counts, from, kBeats);
  const long liveReads = dead.values / 10;
  const long probes = dead.requests - liveReads;
  // What the probes take of the line: each holds it for its request and the timeout, once per
  // probe_ms (the count in a 60 s window is 12 or 13 as it falls).
  const double probeShare = (0.5 + 8 * CharacterSeconds(9600)) / 5.0;
  const double lost = 1 - static_cast<double>(liveReads) / static_cast<double>(alone.values / 10);
  return Report("dead slave",
                Format("probes take %.2f%% of the line (%ld in 60 s); the 15 lose %.2f%% (%ld vs "
                       "%ld reads)",
                       100 * probeShare, probes, 100 * lost, liveReads, alone.values / 10),
                "loss within 1% of the probes' share", std::abs(lost - probeShare) <= 0.01);
}

// --- Write latency ---
bool WriteLatency() {
  const SimulatorPorts simulator(1, {"--pace", "9600", "--id", "1-16"});
  FirstBytes writes{6, {}};
  PollRig rig(ReadsConfig({.ports = {simulator.Path(0)}}), {.firstBytes = &writes});
  rig.poller->Start();
  rig.RunUntil([] { return false; }, 2s);  // a busy line
  std::mt19937 random(7);
  std::vector<Clock::time_point> read;
  poll::CommandLines commands(
      [&](std::string_view line) {
        poll::WriteTarget target;
        std::string error;
        if (auto request = poll::ParseWriteCommand(line, target, error)) {
          rig.poller->Submit(*request);
        }
      },
      [] {});
  const auto deadline = Clock::now() + 40s;
  while (Clock::now() < deadline) {
    rig.RunUntil([] { return false; }, std::chrono::milliseconds(50 + random() % 200));
    const std::string command =
        "{\"write\":{\"line\":\"l0\",\"device\":\"d" + std::to_string(1 + random() % 16) +
        "\",\"point\":\"r3\",\"value\":" + std::to_string(random() % 1000) + "}}\n";
    read.push_back(Clock::now());
    commands.Feed(command);
  }
  rig.RunUntil([&] { return writes.times.size() >= read.size(); }, 2s);
  rig.Stop();
  std::vector<double> latency;
  for (std::size_t i = 0; i < read.size() && i < writes.times.size(); ++i) {
    latency.push_back(std::chrono::duration<double, std::milli>(writes.times[i] - read[i]).count());
  }
  std::sort(latency.begin(), latency.end());
  const auto at = [&](double p) {
    return latency.empty() ? 0.0
                           : latency[std::min(latency.size() - 1,
                                              static_cast<std::size_t>(p * latency.size()))];
  };
  // One transaction in flight (a read of ten registers: request, the slave's silence, reply,
  // the master's gap), then the write's own gap, and 1 ms.
  const double bound = 1000 * ((8 + 25) * CharacterSeconds(9600) + 3 * FrameSilence(9600)) + 1;
  return Report("writes",
                Format("%zu writes: p50 %.1f ms, p99 %.1f ms, max %.1f ms", latency.size(), at(0.5),
                       at(0.99), latency.empty() ? 0.0 : latency.back()),
                Format("p99 <= %.1f ms", bound),
                latency.size() == read.size() && at(0.99) <= bound);
}

// --- Cost ---
struct Cost {
  double cpuPerRead = 0;  // microseconds
  double rate = 0;
};

Cost BareControl(const std::string& path, long reads) {
  posix::EpollLoop loop;
  BenchControl bench(loop, path + ",gap=0", EnumBaudRate::BPS___9600, 2000, std::nullopt);
  Repeater repeater(*bench.control, loop, reads);
  const Stopwatch clock;
  repeater.Start();
  loop.RunUntil([&] { return repeater.Finished(); }, loop.Now() + 120s);
  bench.control->Advise(nullptr);
  return {1e6 * clock.CpuSeconds() / static_cast<double>(reads),
          static_cast<double>(reads) / clock.WallSeconds()};
}

Cost Poller(const std::string& path, long reads, bool output) {
  // Two hundred devices on one slave, each always due: the line is never idle.
  PollRig rig(ReadsConfig({.ports = {path + ",gap=0"}, .devices = 200, .oneSlave = true}),
              {.output = output});
  rig.poller->Start();
  rig.RunUntil([&] { return rig.counts.values >= 10 * 200; }, 30s);  // warmed up
  const long from = rig.counts.values;
  const Stopwatch clock;
  rig.RunUntil([&] { return rig.counts.values >= from + 10 * reads; }, 120s);
  const Cost cost{1e6 * clock.CpuSeconds() / static_cast<double>(reads),
                  static_cast<double>(reads) / clock.WallSeconds()};
  rig.Stop();
  return cost;
}

bool CostPerRead() {
  const SimulatorPorts simulator(1, {});
  constexpr long kReads = 20000;
  std::vector<double> ratios;
  Cost bare, poller;
  // Taken in turn, three times each: this machine's CPU figures move from run to run.
  std::vector<Cost> bares, pollers, silent;
  for (int round = 0; round < 3; ++round) {
    bares.push_back(BareControl(simulator.Path(0), kReads));
    pollers.push_back(Poller(simulator.Path(0), kReads, true));
    silent.push_back(Poller(simulator.Path(0), kReads, false));
  }
  const auto median = [](std::vector<Cost> costs, double Cost::*field) {
    std::sort(costs.begin(), costs.end(),
              [field](const Cost& a, const Cost& b) { return a.*field < b.*field; });
    return costs[costs.size() / 2].*field;
  };
  bare = {median(bares, &Cost::cpuPerRead), median(bares, &Cost::rate)};
  poller = {median(pollers, &Cost::cpuPerRead), median(pollers, &Cost::rate)};
  const Cost quiet = {median(silent, &Cost::cpuPerRead), median(silent, &Cost::rate)};
  const double over = poller.cpuPerRead / bare.cpuPerRead - 1;
  // Without the output too, to tell the schedule's share from the records'.
  std::printf("%-12s poller without output %.1f us a read at %.0f/s: %+.1f%%\n", "",
              quiet.cpuPerRead, quiet.rate, 100 * (quiet.cpuPerRead / bare.cpuPerRead - 1));
  return Report("cost/read",
                Format("poller %.1f us a read at %.0f/s, bare control %.1f us at %.0f/s: %+.1f%%",
                       poller.cpuPerRead, poller.rate, bare.cpuPerRead, bare.rate, 100 * over),
                "CPU within 10%, rate no lower", over <= 0.10 && poller.rate >= 0.98 * bare.rate);
}

// One cost run alone. Under callgrind, the difference of two runs' instructions over the
// difference of their reads is what a read costs, without the start.
int CostOnce(const std::vector<std::string>& args) {
  const long reads = args.size() > 2 ? std::atol(args[2].c_str()) : 20000;
  if (args.size() < 2 || args.size() > 3 || reads <= 0 ||
      (args[1] != "bare" && args[1] != "poller" && args[1] != "quiet")) {
    std::fprintf(stderr, "usage: tolvane_pollfigures --one bare|quiet|poller [READS]\n");
    return 2;
  }
  const SimulatorPorts simulator(1, {});
  const Cost cost = args[1] == "bare" ? BareControl(simulator.Path(0), reads)
                                      : Poller(simulator.Path(0), reads, args[1] == "poller");
  std::printf("%s: %.1f us a read at %.0f/s\n", args[1].c_str(), cost.cpuPerRead, cost.rate);
  return 0;
}

bool CostManyLines() {
  constexpr int kLines = 64;
  SimulatorThreads simulators(
      kLines, 4, {.paceBaud = 38400},
      slave::Addresses({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  std::vector<std::string> ports;
  for (int i = 0; i < kLines; ++i) ports.push_back(simulators.Path(i));
  PollRig rig(ReadsConfig({.ports = ports, .settings = "38400,E,8,1"}), {.output = true});
  rig.poller->Start();
  rig.RunUntil([] { return false; }, 3s);
  const long from = rig.counts.values;
  const Stopwatch clock;
  rig.RunUntil([] { return false; }, 10s);
  const double share = clock.CpuSeconds() / clock.WallSeconds();
  const double reads = static_cast<double>(rig.counts.values - from) / 10 / clock.WallSeconds();
  rig.Stop();
  simulators.Stop();
  const double limit = kLines * LineLimit(38400);
  return Report("cost/lines",
                Format("64 lines x 16 devices: %.0f reads/s (%.0f%% of the lines' limit), the "
                       "loop %.1f%% of a core",
                       reads, 100 * reads / limit, 100 * share),
                "loop under 25% of a core", share < 0.25);
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args == std::vector<std::string>{"--config"}) {
    std::fputs(LineTimeConfig("/dev/ttyUSB0").c_str(), stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--one") return CostOnce(args);
  const std::vector<std::pair<std::string, bool (*)()>> figures = {
      {"linetime", LineTime}, {"deadslave", DeadSlave}, {"writes", WriteLatency},
      {"cost", CostPerRead},  {"lines", CostManyLines},
  };
  for (const std::string& arg : args) {
    if (std::none_of(figures.begin(), figures.end(),
                     [&](const auto& f) { return f.first == arg; })) {
      std::fprintf(stderr,
                   "usage: tolvane_pollfigures [--config | --one bare|quiet|poller [READS] | "
                   "linetime|deadslave|writes|cost|lines...]\n");
      return 2;
    }
  }
  std::printf("The poller's figures (docs/BENCHMARKS.md); each against its target\n");
  std::printf("%-12s %-58s %-34s %s\n", "figure", "measured", "target", "");
  bool met = true;
  for (const auto& [name, run] : figures) {
    if (args.empty() || std::find(args.begin(), args.end(), name) != args.end()) met &= run();
  }
  return met ? 0 : 1;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
