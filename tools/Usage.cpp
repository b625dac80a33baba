#include "tools/Usage.h"

#include <string>

#include "tolvane/Version.h"

namespace tolvane::tools {

namespace {

constexpr const char* kRun =
    R"(tolvane run [--com N=SPEC]... [--form FILE] [--design] [--trace] [--pcap FILE]
            [SCRIPT | -]
  Runs statements from SCRIPT (or standard input) against one Modbus control.
  --com N=SPEC   port N (1 to 64) opens SPEC; other ports open /dev/ttyS<N-1>
  --form FILE    read the control's saved properties from FILE first
  --design       UserMode is false (design time)
  --trace        print every byte sequence sent (TX) or received (RX) to standard error
  --pcap FILE    write every frame sent and received to FILE, a pcapng capture for
                 Wireshark (docs/capture.md)

  SPEC is a device path, tcp://HOST:PORT (a serial device server's raw port) or
  rfc2217://HOST:PORT (its RFC 2217 port: the control sets the line), HOST a name, an IPv4
  address or [IPv6], then options ,name=value or ,name:
    gap=auto|US           silence before each query: auto is 3.5 characters (1.75 ms above
                          19200 baud), US microseconds; default auto on a device, 0 on tcp
                          and rfc2217
    rs485[=inverted]      device: the driver's RS-485 mode, RTS on (inverted: off) while sending
    rts_before=MS, rts_after=MS   device, with rs485: the driver's RTS delays (default 0)
    connect_timeout=MS    tcp, rfc2217: how long the connection, made in the background, may
                          take, the line's settings included (default 3000)
  Examples: /dev/ttyUSB0  /dev/ttyS1,rs485,rts_after=1  tcp://192.0.2.7:4001
            rfc2217://192.0.2.7:2217  /dev/pts/5,gap=0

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
  tolvane run   [--com N=SPEC]... [--form FILE] [--design] [--trace] [--pcap FILE]
                [SCRIPT | -]
  tolvane slave (--pty | --device PATH [--settings TEXT] | --tcp [HOST:]PORT
                | --rfc2217 [HOST:]PORT) [--id LIST] [--live] [--pcap FILE] [fault options]
  tolvane monitor DEVICE [--settings TEXT] [--slave LIST] [--timeout MS] [--stats SECONDS]
                [--pcap FILE]
  tolvane demo
  tolvane poll  CONFIG [--once] [--for SECONDS] [--check] [--stats SECONDS]
                [--port LINE=SPEC]... [--pcap FILE]
  tolvane --help | --version

Sub-commands:
  run     the script host: one control driven by statements
  slave   a Modbus RTU slave simulator on a pseudo-terminal, a real port or TCP
            --pty | --device PATH [--settings TEXT, default 9600,E,8,1]
            | --tcp [HOST:]PORT (HOST 127.0.0.1 unless given; PORT 0 picks a free one)
            | --rfc2217 [HOST:]PORT (the same as a device server's RFC 2217 port)
            --id LIST (addresses and ranges, 1,2,5-9; default 1)
            --live (a few input registers and a discrete input move with time)
            --pcap FILE (a capture for Wireshark)
            faults: --drop K  --corrupt K  --delay MS  --split N  --exception CODE  --pace BAUD
                    --line-error K (with --rfc2217)
  monitor listens to a line that others drive, one line per exchange; never writes
            --settings TEXT (default 9600,E,8,1), --slave LIST (1,3,10-20), --timeout MS,
            --stats SECONDS (per slave: requests, replies, timeouts, CRC errors, round trip
            p50/p95, bus load), --pcap FILE; see tolvane monitor --help
  demo    a narrated session against the built-in simulator (no hardware)
  poll    read the slaves a TOML config lists on a schedule, write their values as records
            (tolvane poll --help; docs/poll.md); --pcap FILE (one capture, an interface a line)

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
