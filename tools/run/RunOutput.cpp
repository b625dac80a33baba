#include "tools/run/RunOutput.h"

namespace tolvane::tools {

void PrintLine(std::FILE* stream, const std::string& line) {
  // One write even where the stream is unbuffered, as standard error is.
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

RunOutput::~RunOutput() {
  loop_.Cancel(flush_);
  Flush();
}

void RunOutput::Line(const std::string& line) {
  if (editor_) return editor_->Print(stdout, line);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // A timer already due runs at the loop's next turn, which does not wait for anything while it
  // is due: after every handler of this one, so their lines go out together. (Posted work would
  // run within this turn, before what the handlers after it print.)
  if (flush_ == 0) {
    flush_ = loop_.At(loop_.Now(), [this] {
      flush_ = 0;
      Flush();
    });
  }
}

void RunOutput::ErrorLine(const std::string& line) {
  if (editor_) return editor_->Print(stderr, line);
  Flush();
  PrintLine(stderr, line);
}

void RunOutput::Flush() {
  std::fflush(stdout);
}

}  // namespace tolvane::tools
