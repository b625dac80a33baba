/*
 * Answers every call with a message and status 2.
 */
#include <cstdio>

#include "tools/Commands.h"

namespace tolvane::tools {

int SlaveCommand(int, char**) {
  std::fputs("tolvane slave: not built yet\n", stderr);
  return 2;
}

}  // namespace tolvane::tools
