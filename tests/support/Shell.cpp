/*
 * Runs a command line through popen and reads its output to the end before pclose collects the
 * exit status, so a command with much output does not stall on a full pipe.
 */
#include "support/Shell.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace tolvane::testing {

ShellOutcome RunShell(const std::string& command) {
  ShellOutcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

void RunShellOrThrow(const std::string& command) {
  const ShellOutcome outcome = RunShell(command + " 2>&1");
  if (outcome.status != 0) {
    // Quotes the command as the caller gave it, without the added redirection.
    throw std::runtime_error("`" + command + "` failed: " + outcome.output);
  }
}

}  // namespace tolvane::testing
