/*
 * Reads no arguments; the message goes to standard error.
 */
#include <cstdio>

#include "tools/Commands.h"

namespace tolvane::tools {

int RunCommand(int, char**) {
  std::fputs("tolvane run: not built yet\n", stderr);
  return 2;
}

}  // namespace tolvane::tools
