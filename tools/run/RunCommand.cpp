// tolvane run: feeds statements from a script file or standard input to the script host, one line
// at a time, while the event loop keeps running so that events print the moment they happen. At a
// terminal the lines come from the line editor, which keeps output above the line being typed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/CaptureFile.h"
#include "host/ScriptHost.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/port/PortSpec.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tools/Commands.h"
#include "tools/Usage.h"
#include "tools/run/LineEditor.h"
#include "tools/run/LineFeeder.h"
#include "tools/run/RunOutput.h"

namespace tolvane::tools {

namespace {

int BadCommandLine(const std::string& what) {
  PrintLine(stderr, "tolvane run: " + what);
  PrintLine(stderr,
            "usage: tolvane run [--com N=SPEC]... [--form FILE] [--design] [--trace] "
            "[--pcap FILE] [SCRIPT | -]");
  return 2;
}

// "N=SPEC" with N from 1 to 64 and a non-empty SPEC, whose own faults the port map names.
bool ParsePortAssignment(const std::string& text, int& port, std::string& path) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size() || eq > 2) return false;
  port = 0;
  for (std::size_t i = 0; i < eq; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
  }
  path = text.substr(eq + 1);
  return port >= 1 && port <= 64;
}

}  // namespace

int RunCommand(int argc, char** argv) {
  host::ScriptOptions options;
  std::string pcap;
  std::string script;
  bool haveScript = false;
  bool optionsEnded = false;  // after "--" every word is the script, even one starting with -
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (optionsEnded) {
      if (haveScript) return BadCommandLine("only one script may be given, not also " + arg);
      haveScript = true;
      script = arg;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintHelp("run");
      return 0;
    } else if (arg == "--com") {
      if (!hasValue) return BadCommandLine("--com needs N=SPEC");
      int port = 0;
      std::string spec;
      if (!ParsePortAssignment(argv[++i], port, spec)) {
        return BadCommandLine(std::string("--com ") + argv[i] +
                              ": expected N=SPEC with N from 1 to 64");
      }
      std::string error;
      const auto parsed = port::ParsePortSpec(spec, error);
      if (!parsed) {
        // One line, naming the option at fault.
        PrintLine(stderr, std::string("tolvane run: --com ") + argv[i] + ": " + error);
        return 2;
      }
      options.ports.Map(port, *parsed);
    } else if (arg == "--form") {
      if (!hasValue) return BadCommandLine("--form needs a file");
      options.formFile = argv[++i];
      if (options.formFile.empty()) return BadCommandLine("--form needs a file");
    } else if (arg == "--design") {
      options.design = true;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--pcap") {
      if (!hasValue || argv[i + 1][0] == '\0') return BadCommandLine("--pcap needs a file");
      pcap = argv[++i];
    } else if (arg != "-" && arg.size() > 1 && arg[0] == '-') {
      return BadCommandLine("unknown option " + arg);
    } else if (haveScript) {
      return BadCommandLine("only one script may be given, not also " + arg);
    } else {
      haveScript = true;
      script = arg;
    }
  }

  int fd = STDIN_FILENO;
  if (haveScript && script != "-") {
    fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return BadCommandLine("cannot read " + script + ": " + std::strerror(errno));
    // A folder opens fine but reads as an error, which would pass for an empty script.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      return BadCommandLine("cannot read " + script + ": " + std::strerror(EISDIR));
    }
  }

  int status = 0;
  {
    posix::EpollLoop loop;
    RunOutput output(loop);
    std::unique_ptr<LineEditor> editor;
    std::optional<capture::CaptureFile> capture;
    if (!pcap.empty()) {
      capture.emplace(loop, pcap, "tolvane run", [&output, &pcap](const std::string& what) {
        output.ErrorLine("tolvane run: --pcap " + pcap + ": " + what);
      });
      options.frames = capture->Sink();
    }
    host::ScriptHost host(
        loop, options, [&output](const std::string& line) { output.Line(line); },
        [&output](const std::string& line) { output.ErrorLine(line); });
    if (!host.QuitRequested()) {
      // Done once every line has run after input ended, or at quit (also one inside an event
      // handler, without waiting for more input).
      bool inputEnded = false;
      const auto stopWhenDone = [&] {
        if (host.QuitRequested() || (inputEnded && host.Idle())) loop.Stop();
      };
      const auto ended = [&] {
        inputEnded = true;
        stopWhenDone();
      };
      host.OnSettled(stopWhenDone);
      std::optional<LineFeeder> feeder;
      if (fd == STDIN_FILENO) {
        // The editor draws its prompt below what was printed before it.
        output.Flush();
        editor = LineEditor::ForTerminal(
            loop,
            [&](std::string_view line) {
              host.Feed(line);
              return !host.QuitRequested();
            },
            ended);
        output.UseEditor(editor.get());
      }
      if (!editor) {
        feeder.emplace(
            loop, fd, [&](std::string_view line) { host.Feed(line); }, ended);
      }
      loop.Run();
      // The editor leaves the terminal as it found it before the control's last lines print.
      output.UseEditor(nullptr);
      editor.reset();
    }
    status = host.ExitStatus();
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return status;
}

}  // namespace tolvane::tools
