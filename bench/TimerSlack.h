// The `--slack NS` option of the line benchmarks: sets the calling thread's timer slack, which
// the kernel adds to every timed wait of the thread (50 us by default), to show what the loop's
// timer precision costs. Taken out of the arguments when present.
#pragma once

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::bench {

inline std::optional<unsigned long> TakeSlackOption(std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "--slack") return std::nullopt;
  char* end = nullptr;
  const unsigned long ns = std::strtoul(args[1].c_str(), &end, 10);
  if (args[1].empty() || *end != '\0' || ns == 0) {
    std::fprintf(stderr, "--slack: '%s' is not a whole number of nanoseconds above 0\n",
                 args[1].c_str());
    std::exit(2);
  }
  ::prctl(PR_SET_TIMERSLACK, ns);
  args.erase(args.begin(), args.begin() + 2);
  return ns;
}

}  // namespace tolvane::bench
