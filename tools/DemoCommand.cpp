/*
 * Returns 2, as main does for a bad command line.
 */
#include <cstdio>

#include "tools/Commands.h"

namespace tolvane::tools {

int DemoCommand(int, char**) {
  std::fputs("tolvane demo: not built yet\n", stderr);
  return 2;
}

}  // namespace tolvane::tools
