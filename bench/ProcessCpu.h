// The CPU time of whole processes: another process by its id, and this one's reaped children.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane::bench {

// The user and system time of a process, in seconds.
inline double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
  std::size_t at = text.rfind(')');
  std::vector<std::string> fields;
  std::size_t from = at + 2;
  while (from < text.size()) {
    const auto space = text.find(' ', from);
    fields.push_back(text.substr(from, space - from));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// The user and system time of every child reaped so far, in seconds: taken before and after one
// child is reaped, the difference is that child's.
inline double ReapedChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace tolvane::bench
