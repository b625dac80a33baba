// The build without a line editor library.
#include "tools/run/LineEditor.h"

namespace tolvane::tools {

std::unique_ptr<LineEditor> LineEditor::ForTerminal(EventLoop&, LineHandler,
                                                    std::function<void()>) {
  return nullptr;
}

}  // namespace tolvane::tools
