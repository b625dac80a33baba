// The help texts of the tolvane program.
#pragma once

namespace tolvane::tools {

// tolvane --help: sub-commands, their options and the statements of tolvane run.
const char* MainUsage();
// tolvane run --help.
const char* RunUsage();

}  // namespace tolvane::tools
