// What one run of a master's reads came to: how many, how many failed, and the wall-clock and CPU
// time they took.
#pragma once

namespace tolvane::bench {

struct Reads {
  long transactions = 0;
  long failed = 0;
  double wall = 0;
  double cpu = 0;
  double Rate() const { return static_cast<double>(transactions) / wall; }
  double CpuMicros() const { return cpu * 1e6 / static_cast<double>(transactions); }
};

}  // namespace tolvane::bench
