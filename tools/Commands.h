// The sub-commands of the tolvane program. Each takes the arguments after its own name and
// returns the exit status.
#pragma once

namespace tolvane::tools {

int RunCommand(int argc, char** argv);      // tolvane run
int SlaveCommand(int argc, char** argv);    // tolvane slave
int DemoCommand(int argc, char** argv);     // tolvane demo
int MonitorCommand(int argc, char** argv);  // tolvane monitor
int PollCommand(int argc, char** argv);     // tolvane poll

}  // namespace tolvane::tools
