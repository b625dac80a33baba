// Round trip with and without a capture: N sequential gapless reads (no output gap, as the
// fastest the control goes) of ten holding registers from the libmodbus slave over a relayed
// pty, in rounds of three runs: no capture, a capture to a file in the temporary folder, no
// capture again, so that other load falls on all alike and the two runs without show how far
// runs differ with nothing changed. CPU is the loop thread's own, and the whole process's,
// which adds the capture's writer thread (and the pty relay's thread, alike in all runs).
//
//   tolvane_captureroundtrip [N [ROUNDS]]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/CpuClock.h"
#include "bench/LibmodbusSlave.h"
#include "bench/SequentialReads.h"
#include "capture/CaptureFile.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
  double rate = 0;
  double loopCpuUs = 0;     // per transaction
  double processCpuUs = 0;  // per transaction
  long failed = 0;
};

Run Reads(const std::string& device, long n, const std::string& pcap) {
  posix::EpollLoop loop;
  std::optional<capture::CaptureFile> file;
  port::FrameSink frames;
  if (!pcap.empty()) {
    file.emplace(loop, pcap, "bench", [](const std::string& what) {
      std::fprintf(stderr, "capture: %s\n", what.c_str());
    });
    frames = file->Sink();
  }
  const double before = ProcessCpuSeconds();
  Run run;
  {
    BenchControl bench(loop, device, EnumBaudRate::BPS_256000, 1000,
                       std::chrono::microseconds::zero(), std::move(frames));
    const bench::Reads reads = ControlReads(*bench.control, loop, n);
    run.rate = reads.Rate();
    run.loopCpuUs = reads.CpuMicros();
    run.failed = reads.failed;
  }
  file.reset();  // its writer's last write counts too
  // The warm-up reads are in the process's figure; they are few against N.
  run.processCpuUs = (ProcessCpuSeconds() - before) * 1e6 / static_cast<double>(n + kWarmUpReads);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: tolvane_captureroundtrip [N [ROUNDS]]   (N > 0, ROUNDS > 0)\n");
    return 2;
  }
  LibmodbusSlave slave;
  if (!slave.Ready()) return 1;
  const std::string pcap = (std::filesystem::temp_directory_path() /
                            ("tolvane-bench-" + std::to_string(::getpid()) + ".pcapng"))
                               .string();
  std::vector<Run> plain, captured, again;
  std::vector<double> extra, noise;
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(Reads(slave.ControlPath(), n, ""));
    captured.push_back(Reads(slave.ControlPath(), n, pcap));
    again.push_back(Reads(slave.ControlPath(), n, ""));
    extra.push_back(captured.back().processCpuUs -
                    (plain.back().processCpuUs + again.back().processCpuUs) / 2);
    noise.push_back(std::abs(again.back().processCpuUs - plain.back().processCpuUs));
  }
  std::error_code ignored;
  const auto size = std::filesystem::file_size(pcap, ignored);
  std::filesystem::remove(pcap, ignored);

  std::printf(
      "Capture: %ld sequential gapless reads of 10 holding registers, libmodbus slave, "
      "relayed pty,\n%d rounds of three runs; medians\n",
      n, rounds);
  std::printf("%-22s %10s %16s %20s %8s\n", "master", "tx/s", "loop CPU us/tx", "process CPU us/tx",
              "failed");
  double base = 0;
  for (const auto& [name, runs] : {std::pair{"no capture", &plain}, std::pair{"--pcap", &captured},
                                   std::pair{"no capture again", &again}}) {
    std::vector<double> rate, loopCpu, processCpu;
    long failed = 0;
    for (const Run& r : *runs) {
      rate.push_back(r.rate);
      loopCpu.push_back(r.loopCpuUs);
      processCpu.push_back(r.processCpuUs);
      failed += r.failed;
    }
    if (runs == &plain) base = Median(processCpu);
    std::printf("%-22s %10.1f %16.2f %20.2f %8ld\n", name, Median(rate), Median(loopCpu),
                Median(processCpu), failed);
  }
  std::printf(
      "capture's process CPU, median of each round's difference from its two runs "
      "without: %+.2f us/tx (%+.1f%%);\nthe two runs without differ by a median of "
      "%.2f us/tx (%.1f%%), the noise below which nothing here tells; the capture held "
      "%ju bytes\n",
      Median(extra), 100 * Median(extra) / base, Median(noise), 100 * Median(noise) / base,
      static_cast<std::uintmax_t>(size));
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
