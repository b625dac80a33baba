/*
 * Keeps the texts of the sub-commands in one constant table and builds the usage output from it.
 * Commands(), UsageOf() and BriefOf() give access to the table without copying, PrintHelp() writes
 * one entry's help, and MainUsage() and ShortUsage() join parts of all entries into strings made
 * on the first call. The table's order is the order in those two texts. An entry adds text only:
 * main picks the command by its own comparisons, so a new name needs a branch there too.
 */
#include "tools/Usage.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tolvane/Version.h"

namespace tolvane::tools {

namespace {

// A new sub-command or option is written here and nowhere else.
constexpr std::array kCommands{
    CommandUsage{
        .name = "run",
        .synopsis =
            R"(  tolvane run   [--com N=SPEC]... [--form FILE] [--design] [--trace] [--pcap FILE]
                [SCRIPT | -]
)",
        .summary = R"(  run     the script host: one control driven by statements
)",
        .help = R"(tolvane run [--com N=SPEC]... [--form FILE] [--design] [--trace] [--pcap FILE]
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
)",
        .docs = "script-host.md",
    },
    CommandUsage{
        .name = "slave",
        .synopsis = R"(  tolvane slave (--pty | --device PATH [--settings TEXT] | --tcp [HOST:]PORT
                | --rfc2217 [HOST:]PORT) [--id LIST] [--live] [--pcap FILE] [fault options]
)",
        .summary =
            R"(  slave   a Modbus RTU slave simulator on a pseudo-terminal, a real port or TCP
            --pty | --device PATH [--settings TEXT, default 9600,E,8,1]
            | --tcp [HOST:]PORT (HOST 127.0.0.1 unless given; PORT 0 picks a free one)
            | --rfc2217 [HOST:]PORT (the same as a device server's RFC 2217 port)
            --id LIST (addresses and ranges, 1,2,5-9; default 1)
            --live (a few input registers and a discrete input move with time)
            --pcap FILE (a capture for Wireshark)
            faults: --drop K  --corrupt K  --delay MS  --split N  --exception CODE  --pace BAUD
                    --line-error K (with --rfc2217)
)",
        .help =
            R"(usage: tolvane slave (--pty | --device PATH [--settings TEXT] | --tcp [HOST:]PORT |
                      --rfc2217 [HOST:]PORT) [--id LIST] [--live] [--pcap FILE]
                      [fault options]

A Modbus RTU slave for trying a master without hardware. It answers function codes 1, 2, 3,
4, 5, 6, 15, 16 and 22 from tables of 65536 coils, discrete inputs, holding registers and
input registers (discrete input k is on when k is odd, input register k holds k), one set
of tables for each address it serves.

  --pty             serve on a new pseudo-terminal; its path is printed as "PTY <path>"
  --device PATH     serve on a serial port
  --settings TEXT   line settings of the port (default 9600,E,8,1)
  --tcp [HOST:]PORT serve RTU frames over TCP, one connection at a time, as behind a
                    serial device server (HOST 127.0.0.1 unless given, [::1] for IPv6;
                    PORT 0 picks a free one); prints "TCP HOST:PORT" once listening
  --rfc2217 [HOST:]PORT  the same inside a Telnet COM-PORT-OPTION session (RFC 2217), as
                    a device server's rfc2217 port: the settings the master sets are kept
                    and confirmed; prints "RFC2217 HOST:PORT" once listening
  --id LIST         the slave addresses served, 1 to 247: N, or addresses and ranges
                    such as 1,2,5-9 (default 1)
  --live            a few values move with the time t since the start; every address A
                    serves: input registers 0-1 a float32, high word first, of
                    100*A + 10*sin(2*pi*t/60s); input register 2 the whole seconds since
                    the start (wrapping at 65536); input register 3 the address A; input
                    registers 4-5 the float of 0-1, low word first; discrete input 0 on
                    in odd seconds
  --pcap FILE       write every frame received and sent to FILE, a pcapng capture for
                    Wireshark (docs/capture.md)

Fault options, for every address (each address counts its own requests from 1 among its
good requests, broadcasts included, and its replies among the replies it sent):
  --drop K          no reply to request K, 2K, 3K...
  --corrupt K       damage the CRC of reply K, 2K, 3K...
  --delay MS        wait MS milliseconds before each reply
  --split N         write each reply in pieces of N bytes with a short pause between
  --exception CODE  answer every request with exception CODE (1 to 255)
  --pace BAUD       hold each reply until its last byte would leave a line at BAUD
  --line-error K    with --rfc2217: notify a framing error ahead of reply K, 2K, 3K...

Serves until SIGINT or SIGTERM.
)",
        .docs = "simulator.md",
    },
    CommandUsage{
        .name = "monitor",
        .synopsis =
            R"(  tolvane monitor DEVICE [--settings TEXT] [--slave LIST] [--timeout MS] [--stats SECONDS]
                [--pcap FILE]
)",
        .summary =
            R"(  monitor listens to a line that others drive, one line per exchange; never writes
            --settings TEXT (default 9600,E,8,1), --slave LIST (1,3,10-20), --timeout MS,
            --stats SECONDS (per slave: requests, replies, timeouts, CRC errors, round trip
            p50/p95, bus load), --pcap FILE; see tolvane monitor --help
)",
        .help = R"(usage: tolvane monitor DEVICE [--settings TEXT] [--slave LIST] [--timeout MS]
                       [--stats SECONDS] [--pcap FILE]

Listens to a Modbus RTU line that others drive (a third adapter on the RS-485 pair) and
prints one line per exchange. It never writes: the device is opened read-only, without a
lock or exclusive mode, and RTS is dropped. Frames end at the 3.5-character silence of the
rate; two frames in one burst are told apart by their function codes' lengths and CRCs.

  --settings TEXT   line settings (default 9600,E,8,1)
  --slave LIST      show only these slaves: addresses 0 to 247 and ranges, 1,3,10-20
  --timeout MS      a request without a reply begun within MS is no-reply (default 1000;
                    set the master's own)
  --stats SECONDS   every SECONDS and at the end, one line per slave and one for the bus
  --pcap FILE       write every frame to FILE, a pcapng capture for Wireshark: requests
                    outbound, replies inbound, as the master sees them

Each line: TIME slave=S fc=F [NAME] [addr=A] [count=N] [value=V] [and=0x.. or=0x..]
           [rtt=R.Rms] OUTCOME [frame=HEX]
  OUTCOME  ok | exception=E [NAME] | bad-crc | no-reply | broadcast | reply-to-nobody
  10:15:02.031 slave=17 fc=3 read-holding-registers addr=100 count=10 rtt=12.4ms ok
  10:15:02.071 slave=17 fc=6 write-single-register addr=7 value=300 no-reply
  10:15:02.091 slave=2 fc=3 read-holding-registers addr=0 count=1 rtt=9.0ms exception=2
               illegal-data-address   (one line)
Statistics: TIME stats slave=S requests=N replies=N no-reply=N bad-crc=N exceptions=N
            rtt-p50=R.Rms rtt-p95=R.Rms load=L.L%   (and slave=all for the bus)
Times are of the request's first byte, round trips to the reply's first byte; the format
is in docs/capture.md. Says "listening on DEVICE at SETTINGS" on standard error once the
line is open, and listens until SIGINT or SIGTERM.
)",
        .docs = "capture.md",
    },
    CommandUsage{
        .name = "demo",
        .synopsis = R"(  tolvane demo
)",
        .summary = R"(  demo    a narrated session against the built-in simulator (no hardware)
)",
        .help = R"(usage: tolvane demo
Runs a narrated session against the built-in slave simulator; needs no hardware.
)",
        .docs = "",
    },
    CommandUsage{
        .name = "poll",
        .synopsis = R"(  tolvane poll  CONFIG [--once] [--for SECONDS] [--check] [--stats SECONDS]
                [--port LINE=SPEC]... [--pcap FILE]
)",
        .summary =
            R"(  poll    read the slaves a TOML config lists on a schedule, write their values as records
            (tolvane poll --help; docs/poll.md); --pcap FILE (one capture, an interface a line)
)",
        .help = R"(usage: tolvane poll CONFIG [--once] [--for SECONDS] [--check] [--stats SECONDS]
                           [--port LINE=SPEC]... [--pcap FILE]

Polls the Modbus RTU slaves that CONFIG (TOML) lists, one control per line, all lines on
one event loop, and writes every value as a record: JSON lines by default, csv or InfluxDB
line protocol as [output] says, to standard output or a file; with [mqtt], to an MQTT
broker too (docs/mqtt.md).

  --check          read and check CONFIG, print the read plan as PLAN lines, open nothing
  --once           one cycle of every device, then exit: 0 when every read succeeded
  --for SECONDS    stop after that long (otherwise at SIGINT or SIGTERM)
  --stats SECONDS  a stats record every SECONDS
  --port LINE=SPEC the line named LINE opens SPEC (a port spec of tolvane run --com)
                   instead of the config's port
  --pcap FILE      write every frame of every line to FILE, a pcapng capture for
                   Wireshark with one interface per line, named as the line
                   (docs/capture.md)

While it runs, each line of standard input (when it is not a terminal) may be a write:
  {"write":{"line":"L","device":"D","point":"P","value":21.5}}
and gets one write record. A config with a fault prints ERROR FILE:LINE:COLUMN: lines and
exits 2. The config keys, records and rules: docs/poll.md.
)",
        .docs = "poll.md",
    },
};

// Shared by ProgramTitle() and the first line of MainUsage(), so the two agree. It carries no
// newline; MainUsage() adds its own.
constexpr std::string_view kTitle = "a Modbus RTU master control for Linux";

}  // namespace

// The span is a pointer and a count over the constant array, which lives as long as the program,
// so a caller may keep it. The count follows from the initialisers of kCommands, and a new entry
// needs no change here.
std::span<const CommandUsage> Commands() {
  return kCommands;
}

// Names must match exactly: `run` is found, `Run` and `ru` are not. The reference points into the
// table and stays valid until the program ends.
const CommandUsage& UsageOf(std::string_view name) {
  for (const CommandUsage& command : kCommands) {
    if (command.name == name) return command;
  }
  // main answers an unknown name from the command line without coming here, so this exception
  // means that the calling code asked for a name the table lacks.
  throw std::logic_error("no usage for the sub-command " + std::string(name));
}

// Cuts the description out of a summary laid out as indent, name, blanks, text. For run the name
// is found at 2, so 5 characters go, then 5 blanks are skipped, and "the script host: one control
// driven by statements" is left. The result is a view of the summary's own text, not a copy, and
// has no null at its end: print it by its length.
std::string_view BriefOf(const CommandUsage& command) {
  // Later lines, such as the option list of slave, are dropped. For a summary without a newline
  // find gives npos, and substr then takes the whole text.
  std::string_view line = command.summary.substr(0, command.summary.find('\n'));
  // The name must occur in this first line. Otherwise find returns npos, and adding the name's
  // length wraps round to a small number (2 for `run`), which cuts at the wrong place.
  line.remove_prefix(line.find(command.name) + command.name.size());
  // The blanks are skipped, not counted, because the names are padded to a common column: monitor
  // is followed by one, run by five. Some text must follow the name, or find_first_not_of returns
  // npos and substr throws std::out_of_range.
  return line.substr(line.find_first_not_of(' '));
}

// The name must be in the table, or UsageOf() throws before anything is written.
void PrintHelp(std::string_view name) {
  const std::string_view help = UsageOf(name).help;
  // Written by length, since a string_view promises no terminating null, and as plain bytes, so
  // that the percent sign in monitor's "load=L.L%" is not read as a format.
  std::fwrite(help.data(), 1, help.size(), stdout);
  // Pushes the buffered text out now, ahead of anything the caller then writes to standard error.
  std::fflush(stdout);
}

std::string_view ProgramTitle() {
  return kTitle;
}

// Puts together the title line, the synopses, the summaries and run's full help, in this order.
// The string is kept after the first call, so the returned pointer stays valid until static
// objects are destroyed at exit, and the caller must not free it.
const char* MainUsage() {
  // The initialiser runs once, even when several threads arrive together. If it throws, as
  // UsageOf() would without a `run` entry, the string stays unmade and the next call tries again.
  static const std::string text = [] {
    std::string out =
        "tolvane " + std::string(kVersion) + ": " + std::string(kTitle) + "\n\nusage:\n";
    // Nothing is put between the entries: each synopsis brings its own indent and final newline.
    // One without that newline would run into the text after it.
    for (const CommandUsage& command : kCommands) out += command.synopsis;
    // These two options have no table entry, as main handles them itself, so their line is spelled
    // out here.
    out += "  tolvane --help | --version\n\nSub-commands:\n";
    // Summaries need their final newline as well: after the last one, the extra newline in the
    // return below makes the blank line ahead of run's help.
    for (const CommandUsage& command : kCommands) out += command.summary;
    // tolvane run's statements close it: they are what a user of the program types most.
    return out + "\n" + std::string(UsageOf("run").help);
  }();
  return text.c_str();
}

// Gives "usage: tolvane run|slave|monitor|demo|poll [options], tolvane --help, tolvane --version"
// and a newline, the names in table order. Like MainUsage(), it keeps its string, and the pointer
// stays the string's own.
const char* ShortUsage() {
  static const std::string text = [] {
    std::string out = "usage: tolvane ";
    for (const CommandUsage& command : kCommands) {
      // Puts a bar before each name but the first: `run`, then `|slave`. The test compares
      // addresses, so the loop variable must stay a reference; a copy would never be the table's
      // first element, and `run` would get a bar too.
      if (&command != &kCommands.front()) out += '|';
      out += command.name;
    }
    return out + " [options], tolvane --help, tolvane --version\n";
  }();
  return text.c_str();
}

}  // namespace tolvane::tools
