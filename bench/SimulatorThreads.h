// Slave simulators inside the bench's process: one SlaveServer on its own pseudo-terminal per
// line, the lines dealt out to a few threads, each running an event loop of its own with 1 ns
// timer slack, so that a paced reply goes out when it is due and not up to 50 us later. Many
// lines on a few threads keep the simulators from crowding out the loop under test, as one
// process per line would on a small machine. How late the simulators' own timers ran says
// whether they kept the pace.
#pragma once

#include <pthread.h>
#include <sys/prctl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Lateness.h"
#include "bench/MeteredLoop.h"
#include "slave/SlaveServer.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::bench {

class SimulatorThreads {
 public:
  // Each line serves `ids` (slave 1 unless given).
  SimulatorThreads(int lines, int threads, const slave::FaultOptions& faults,
                   const slave::Addresses& ids = 1) {
    for (int t = 0; t < threads; ++t) workers_.push_back(std::make_unique<Worker>());
    for (int i = 0; i < lines; ++i) {
      Worker& worker = *workers_[static_cast<std::size_t>(i % threads)];
      auto& pty = ptys_.emplace_back(std::make_unique<slave::PseudoTerminal>());
      worker.servers.push_back(std::make_unique<slave::SlaveServer>(
          worker.metered, slave::SlaveServer::Line{pty->Fd(), slave::kPtySilence}, ids, faults));
    }
    for (auto& worker : workers_) {
      worker->thread = std::thread([&loop = worker->loop] {
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        ::pthread_setname_np(::pthread_self(), "simulator");
        loop.Run();
      });
    }
  }
  ~SimulatorThreads() { Stop(); }
  SimulatorThreads(const SimulatorThreads&) = delete;
  SimulatorThreads& operator=(const SimulatorThreads&) = delete;

  const std::string& Path(int line) const { return ptys_[static_cast<std::size_t>(line)]->Path(); }

  // Ends the threads (once); how late their timers ran, all threads together.
  Durations Stop() {
    Durations all;
    for (auto& worker : workers_) {
      if (!worker->thread.joinable()) continue;
      worker->loop.Stop();
      worker->thread.join();
    }
    for (auto& worker : workers_) all.Add(worker->lateness);
    return all;
  }

 private:
  struct Worker {
    posix::EpollLoop loop;
    Durations lateness;
    MeteredLoop metered{loop, lateness};
    std::vector<std::unique_ptr<slave::SlaveServer>> servers;
    std::thread thread;
  };
  std::vector<std::unique_ptr<slave::PseudoTerminal>> ptys_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tolvane::bench
