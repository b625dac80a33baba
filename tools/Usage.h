// The help texts of the tolvane program: one entry per sub-command, from which `tolvane --help`,
// each `tolvane NAME --help` and the manual pages are all made.
#pragma once

#include <span>
#include <string_view>

namespace tolvane::tools {

struct CommandUsage {
  std::string_view name;      // run
  std::string_view synopsis;  // its lines under "usage:" in tolvane --help, as printed there
  std::string_view summary;   // its entry under "Sub-commands:" in tolvane --help, as printed
  std::string_view help;      // tolvane NAME --help
  std::string_view docs;      // its page in docs/, which names the same options
};

// Every sub-command, in the order tolvane --help lists them.
std::span<const CommandUsage> Commands();
// The entry of sub-command `name`; it must exist.
const CommandUsage& UsageOf(std::string_view name);
// The one line of what `name` does, from its summary.
std::string_view BriefOf(const CommandUsage& command);

// Writes `tolvane NAME --help` to standard output.
void PrintHelp(std::string_view name);

// What the program is, in a few words: "a Modbus RTU master control for Linux".
std::string_view ProgramTitle();

// tolvane --help: sub-commands, their options and the statements of tolvane run.
const char* MainUsage();
// The line a bad command line ends with: usage: tolvane run|slave|... [options], ...
const char* ShortUsage();

}  // namespace tolvane::tools
