// tolvane poll in a build without toml++, which the poller reads its config with.
#include <cstdio>

#include "tools/Commands.h"

namespace tolvane::tools {

int PollCommand(int, char**) {
  std::fputs(
      "tolvane poll: this tolvane was built without the poller; install libtomlplusplus-dev "
      "(make poll does) and build again\n",
      stderr);
  return 2;
}

}  // namespace tolvane::tools
