// The statement interpreter behind `tolvane run`: one control on a poll loop, driven by text
// statements, reporting every outcome as one output line. The demo drives it in-process too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::host {

struct ScriptOptions {
  // Port number (1 to 64) to device path; a port not listed opens /dev/ttyS<N-1>. A number
  // outside 1..64 makes the constructor raise RuntimeFailure 8002.
  std::map<int, std::string> ports;
  // Form file read after creating the control; empty for none.
  std::string formFile;
  // The container's UserMode is false (design time).
  bool design = false;
  // Every byte sequence written to or read from the port goes to the trace sink.
  bool trace = false;
};

class ScriptHost {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  // Creates the control and, when options name one, reads the form file. A form file that cannot
  // be read prints its ERROR line; the host then reports QuitRequested() and ExitStatus() 1 at
  // once, before any statement ran.
  ScriptHost(posix::PollLoop& loop, ScriptOptions options, LineSink output, LineSink trace = {});
  // Destroys the control, which closes an open port.
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Runs one input line (numbered from 1 in the order given). Never throws for bad input: a
  // statement that cannot run prints `ERROR <line>: <what>` and the host stays usable.
  void Execute(std::string_view line);

  // 0 while no ERROR line was printed, 1 afterwards.
  int ExitStatus() const;
  // `quit` ran (or the form file failed): the caller stops feeding lines.
  bool QuitRequested() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::host
