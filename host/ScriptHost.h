// The statement interpreter behind `tolvane run`: one control on an event loop, driven by text
// statements, reporting every outcome as one output line. The demo drives it in-process too.
//
// It never runs the loop itself: `wait` and `sleep` pause the lines fed to it and resume from the
// loop's own handlers (a timer for the bound, a re-check after every notice of the control's
// components), so any loop can drive it. A driver feeds lines as they come and runs its loop
// until the host is idle or quits; OnSettled tells it when either happens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::host {

struct ScriptOptions {
  // What each port number opens (a device path, tcp:// or rfc2217://HOST:PORT with options, see
  // tolvane/platform/port/PortSpec.h); a port not mapped opens /dev/ttyS<N-1>.
  posix::PortMap ports;
  // Form file read after creating the control; empty for none.
  std::string formFile;
  // The container's UserMode is false (design time).
  bool design = false;
  // Every byte sequence written to or read from the port goes to the errors sink.
  bool trace = false;
  // Every frame the port writes or receives, as the port saw it; empty for none.
  port::FrameSink frames;
};

class ScriptHost {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  // Creates the control and, when options name one, reads the form file. A form file that cannot
  // be read prints its ERROR line; the host then reports QuitRequested() and ExitStatus() 1 at
  // once, before any statement ran. `errors` takes the lines for standard error: the trace, and
  // `tolvane: <spec>: <reason>` with the line event of a tcp:// connection that could not be made.
  ScriptHost(EventLoop& loop, ScriptOptions options, LineSink output, LineSink errors = {});
  // Destroys the control, which closes an open port.
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Takes the next input line (numbered from 1 in the order fed). While the host is idle the line
  // runs at once; while a wait or sleep is pending it is kept and runs after, in order. Lines fed
  // after quit are ignored. Never throws for bad input: a statement that cannot run prints
  // `ERROR <line>: <what>` and the host stays usable.
  void Feed(std::string_view line);

  // Every line fed so far has run: no wait or sleep is pending.
  bool Idle() const;
  // `quit` ran (or the form file failed): the session is over. Nothing the control raises from
  // then on is printed; the driver stops feeding lines and running the loop for the host.
  bool QuitRequested() const;
  // 0 while no ERROR line was printed, 1 afterwards.
  int ExitStatus() const;

  // notice runs each time the host becomes idle after a wait or sleep, and when quit is
  // requested (by a fed line or inside an event handler). It is posted to the loop, so it runs
  // as a handler of its own: it may feed lines, stop the loop or destroy the host.
  void OnSettled(std::function<void()> notice);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::host
