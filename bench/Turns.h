// Masters that take turns, round after round, so that whatever else the machine does falls on
// all of them alike; each master's row is the median of its rounds, rate and CPU per transaction
// taken apart.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/Reads.h"

namespace tolvane::bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Master {
  Master(std::string name, std::function<Reads()> run)
      : name(std::move(name)), run(std::move(run)) {}

  std::string name;
  std::function<Reads()> run;
  std::vector<double> rates, cpus;
  long failed = 0;

  double Rate() const { return Median(rates); }
  double CpuMicros() const { return Median(cpus); }
};

inline void TakeTurns(std::vector<Master>& masters, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Master& m : masters) {
      const Reads f = m.run();
      m.rates.push_back(f.Rate());
      m.cpus.push_back(f.CpuMicros());
      m.failed += f.failed;
    }
  }
}

}  // namespace tolvane::bench
