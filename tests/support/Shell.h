// A command run through /bin/sh to its end, for tests of programs as a user starts them.
#pragma once

#include <string>

namespace tolvane::testing {

struct ShellOutcome {
  int status = -1;  // the exit status; -1 if it could not run or a signal ended it
  std::string output;
};

// Runs `command` and collects its standard output; redirect standard error in the command itself.
ShellOutcome RunShell(const std::string& command);

// Runs `command` with its standard error joined to its output; throws std::runtime_error naming
// the command and quoting what it said when it fails.
void RunShellOrThrow(const std::string& command);

}  // namespace tolvane::testing
