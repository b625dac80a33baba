// tolvane: one program, its sub-commands.
#include <cstdio>
#include <string_view>

#include "tolvane/Version.h"
#include "tools/Commands.h"
#include "tools/Usage.h"

int main(int argc, char** argv) {
  using namespace tolvane::tools;
  // Without a first argument the view is empty, which ends at the missing sub-command message
  // below.
  const std::string_view command = argc >= 2 ? argv[1] : "";
  // Each command sees only what follows its name: `tolvane run --trace x` has argc 4 and passes on
  // 2, with `--trace` as argv[0].
  if (command == "run") return RunCommand(argc - 2, argv + 2);
  if (command == "slave") return SlaveCommand(argc - 2, argv + 2);
  if (command == "demo") return DemoCommand(argc - 2, argv + 2);
  if (command == "monitor") return MonitorCommand(argc - 2, argv + 2);
  if (command == "poll") return PollCommand(argc - 2, argv + 2);
  // `tolvane --version x` has argc 3, so it falls through to the unknown option message and status
  // 2.
  if (command == "--version" && argc == 2) {
    std::printf("tolvane %.*s\n", static_cast<int>(tolvane::kVersion.size()),
                tolvane::kVersion.data());
    return 0;
  }
  if ((command == "--help" || command == "-h" || command == "help") && argc == 2) {
    std::fputs(MainUsage(), stdout);
    return 0;
  }
  if (command.empty()) {
    std::fputs("tolvane: a sub-command is missing\n", stderr);
  } else {
    std::fprintf(stderr, "tolvane: unknown sub-command or option %s\n", argv[1]);
  }
  std::fputs(ShortUsage(), stderr);
  return 2;
}
