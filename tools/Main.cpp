#include <cstdio>
#include <cstring>

#include "tools/Commands.h"

int main(int argc, char** argv) {
  using namespace tolvane::tools;
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return RunCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "slave") == 0) return SlaveCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) return DemoCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("tolvane 2.0.3");
    return 0;
  }
  std::fputs("usage: tolvane run|slave|demo|--help|--version\n", stderr);
  return 2;
}
