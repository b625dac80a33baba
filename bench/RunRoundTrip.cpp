// Round trip through the script host: N sequential reads of ten holding registers from the
// libmodbus slave over a relayed pty, made (a) by `tolvane run` on the gapless port
// (`PATH,gap=0`), its output read line by line from a pipe as a script's caller reads it, (b) by a
// libmodbus master, and (c) by the control in this process with no output gap, side by side; the
// masters take turns, round after round, and each row is the median of its rounds. CPU is the
// master's own: the whole `tolvane run` process, the libmodbus thread, the loop's thread.
// PROGRAM... are tolvane programs to run instead of this build's, each a row of its own (a
// change's figures beside those of the build before it, in one run).
//
//   tolvane_runroundtrip [N [ROUNDS [PROGRAM...]]]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchControl.h"
#include "bench/LibmodbusSlave.h"
#include "bench/SequentialReads.h"
#include "bench/Turns.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;

// The CPU time `pid` has used so far, in seconds; 0 if it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The reads are timed from the line that says they start to the one that says they ended; the
// program then sleeps, so that its CPU time can still be read.
std::string Script(long n) {
  std::string script =
      "BaudRate = BPS_256000\nParity = None\nDataBit = DataBit_8\nStopBit = StopBit_1\n"
      "RespondTimeOut = 1000\nOpenPort\n";
  const std::string read = "FC03_ReadHoldingRegister_4X 1 0 10\nwait\n";
  for (long i = 0; i < kWarmUpReads; ++i) script += read;
  script += "echo go\n";
  for (long i = 0; i < n; ++i) script += read;
  return script + "echo end\nsleep 500\n";
}

Reads RunScriptHost(const std::string& program, const std::string& device,
                    const std::string& script, long n) {
  testing::ChildProcess run({program, "run", "--com", "1=" + device + ",gap=0", script});
  Reads f{n, 0, 0, 0};
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "tolvane run: %s\n%s", what, run.Errors().c_str());
    std::exit(1);
  };
  // Hands every line before `mark` to `each`; false if the mark never came.
  const auto until = [&run](const std::string& mark, const auto& each) {
    for (;;) {
      const auto line = run.ReadLine(60s);
      if (!line) return false;
      if (*line == mark) return true;
      each(*line);
    }
  };
  if (!until("ECHO go", [](const std::string&) {})) fail("no ECHO go");
  const double cpu0 = ProcessCpuSeconds(run.Pid());
  const Stopwatch clock;
  long good = 0;
  const bool ended = until("ECHO end", [&good](const std::string& line) {
    if (line.rfind("EVENT FC03", 0) == 0 && line.find("CommStatus=2000 ") != std::string::npos)
      ++good;
  });
  if (!ended) fail("no ECHO end");
  f.wall = clock.WallSeconds();
  f.cpu = ProcessCpuSeconds(run.Pid()) - cpu0;
  f.failed = n - good;
  if (run.Wait() != 0) fail("did not end well");
  return f;
}

Reads RunControl(const std::string& device, long n) {
  posix::EpollLoop loop;
  BenchControl bench(loop, device, EnumBaudRate::BPS_256000, 1000,
                     std::chrono::microseconds::zero());
  return ControlReads(*bench.control, loop, n);
}

int Main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr,
                 "usage: tolvane_runroundtrip [N [ROUNDS [PROGRAM...]]]   (N > 0, ROUNDS > 0)\n");
    return 2;
  }
  LibmodbusSlave slave;
  if (!slave.Ready()) return 1;
  const std::string device = slave.ControlPath();
  const testing::ScratchFolder folder("run-roundtrip");
  folder.Write("script.txt", Script(n));
  const std::string script = folder.Path("script.txt");

  std::vector<std::string> programs(argv + std::min(argc, 3), argv + argc);
  if (programs.empty()) programs.push_back(TOLVANE_PROGRAM);

  std::vector<Master> masters;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::string name = "tolvane run, gap=0";
    if (programs.size() > 1) {
      name += " [" + std::to_string(i + 1) + "]";
      std::printf("[%zu] %s\n", i + 1, programs[i].c_str());
    }
    masters.emplace_back(name, [&, i] { return RunScriptHost(programs[i], device, script, n); });
  }
  const std::size_t libmodbus = masters.size();
  masters.emplace_back("libmodbus master", [&] { return LibmodbusReads(device, 9600, n); });
  masters.emplace_back("control in-process, gap 0", [&] { return RunControl(device, n); });
  TakeTurns(masters, rounds);
  std::printf(
      "Script host round trip: %ld sequential reads of 10 holding registers, libmodbus slave,\n"
      "relayed pty; the masters take turns, %d round%s, each row the medians of its rounds;\n"
      "ratios are the row's figure over libmodbus's\n",
      n, rounds, rounds == 1 ? "" : "s");
  std::printf("%-28s %10s %10s %11s %12s %7s\n", "master", "tx/s", "CPU us/tx", "rate ratio",
              "CPU/tx ratio", "failed");
  const Master& reference = masters[libmodbus];
  for (const Master& m : masters) {
    std::printf("%-28s %10.1f %10.2f %11.2f %12.2f %7ld\n", m.name.c_str(), m.Rate(), m.CpuMicros(),
                m.Rate() / reference.Rate(), m.CpuMicros() / reference.CpuMicros(), m.failed);
  }
  for (std::size_t i = 0; i < libmodbus; ++i) {
    const double ratio = masters[i].Rate() / reference.Rate();
    std::printf("target, %s at least libmodbus's rate: %s (%.2f)\n", masters[i].name.c_str(),
                ratio >= 1.0 ? "met" : "missed", ratio);
  }
  return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  return tolvane::bench::Main(argc, argv);
}
