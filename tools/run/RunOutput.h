// The lines `tolvane run` prints. Standard output is held until the loop's turn ends, then
// written at once, before the program can wait (for input, the line or a timer): a reader sees
// each line as soon as the program has nothing else to do, at one write for all the lines of a
// turn, not one a line. Standard error is written at once, after what standard output holds, so
// that the two keep their order where they go to one terminal or file. While the line editor
// runs, it prints each line above the one being typed.
#pragma once

#include <cstdio>
#include <string>

#include "tolvane/platform/EventLoop.h"
#include "tools/run/LineEditor.h"

namespace tolvane::tools {

// Writes line and a newline to stream, and flushes it: the command's own complaints, which
// print before any RunOutput.
void PrintLine(std::FILE* stream, const std::string& line);

class RunOutput {
 public:
  explicit RunOutput(EventLoop& loop) : loop_(loop) {}
  // What is held is written.
  ~RunOutput();
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  // From now on, the editor prints (nullptr: no more). Flush before the editor draws.
  void UseEditor(LineEditor* editor) { editor_ = editor; }

  // A line for standard output, held to the turn's end.
  void Line(const std::string& line);
  // A line for standard error, written now, after what is held.
  void ErrorLine(const std::string& line);

  // Writes what is held.
  void Flush();

 private:
  EventLoop& loop_;
  LineEditor* editor_ = nullptr;
  EventLoop::Id flush_ = 0;
};

}  // namespace tolvane::tools
