// The CPUs this process may run on (what `nproc` says: taskset and cgroups included).
#pragma once

#include <sched.h>

namespace tolvane::bench {

inline int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

}  // namespace tolvane::bench
