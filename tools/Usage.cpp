#include "tools/Usage.h"

#include <string>

#include "tolvane/Version.h"

namespace tolvane::tools {

namespace {

constexpr const char* kRun =
    R"(tolvane run [--com N=PATH]... [--form FILE] [--design] [--trace] [SCRIPT | -]
  Runs statements from SCRIPT (or standard input) against one Modbus control.
  --com N=PATH   port N (1 to 64) opens PATH; other ports open /dev/ttyS<N-1>
  --form FILE    read the control's saved properties from FILE first
  --design       UserMode is false (design time)
  --trace        print every byte sequence sent (TX) or received (RX) to standard error

  Statements, one per line (# starts a comment):
    NAME = VALUE             write a property
    print NAME               VALUE NAME <decimal>
    METHOD ARG ...           RESULT METHOD <decimal> or DONE METHOD
    on EVENT STATEMENT       run STATEMENT inside every handler of EVENT
    off EVENT                remove the on statements of EVENT
    wait [MS]                run until no query is outstanding: WAIT READY or WAIT EXPIRED
    sleep MS                 run the message loop for MS milliseconds: SLEPT MS
    echo TEXT                ECHO TEXT
    inspect                  the serial component and the reply timer
    size W H                 size the control in twips: SIZE w h
    save FILE                save the control's properties: SAVED FILE
    dialog ok|enter|esc|close  press a button of the open About dialog
    quit                     end the script
  Values: 12, -3, 0xFFFF (a bit pattern), true, false, enumeration members (COM3,
  BPS__19200, Even, DataBit_8, StopBit_1), arrays [1,2,3] or [LB: 1,2,3].
  Exit status: 0 without ERROR lines, 1 with, 2 for a bad command line.
  At a terminal (TERM not dumb; built with libedit): prompt "tolvane> ", line editing,
  Tab completes names, the up arrow recalls statements, also those of earlier sessions
  (kept in ${XDG_STATE_HOME:-~/.local/state}/tolvane/history); output that arrives while
  a line is typed prints above it.
)";

// After "tolvane <version>".
constexpr const char* kMain = R"(: a Modbus RTU master control for Linux

usage:
  tolvane run   [--com N=PATH]... [--form FILE] [--design] [--trace] [SCRIPT | -]
  tolvane slave (--pty | --device PATH [--settings TEXT]) [--id N] [fault options]
  tolvane demo
  tolvane --help | --version

Sub-commands:
  run     the script host: one control driven by statements
  slave   a Modbus RTU slave simulator on a pseudo-terminal or a real port
            --pty | --device PATH [--settings TEXT, default 9600,E,8,1]  --id N (default 1)
            faults: --drop K  --corrupt K  --delay MS  --split N  --exception CODE  --pace BAUD
  demo    a narrated session against the built-in simulator (no hardware)

)";

}  // namespace

const char* RunUsage() {
  return kRun;
}

const char* MainUsage() {
  static const std::string text = "tolvane " + std::string(kVersion) + kMain + kRun;
  return text.c_str();
}

}  // namespace tolvane::tools
