// The desktop of a console host: every message box and every step of a dialog's life becomes one
// line for the host to print; on an interactive terminal a shown dialog is also drawn.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tolvane/platform/Desktop.h"

namespace tolvane::posix {

// `text` quoted for a console line: " and \ escaped with a backslash, control characters as
// \n, \t or \xNN.
std::string Quoted(std::string_view text);

class ConsoleDesktop : public Desktop {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  // Draws dialogs when standard output is a terminal.
  explicit ConsoleDesktop(LineSink sink);
  ConsoleDesktop(LineSink sink, bool drawDialogs);
  ~ConsoleDesktop() override;

  // MSGBOX <style> "<title>" "<text>"
  void MsgBox(int style, std::string_view title, std::string_view text) override;

  // Its window prints, through the sink:
  //   DIALOG LOAD caption="<caption>" title="<lblTitle>" version="<lblVersion>" topmost=<0/1>
  //     when the dialog's load steps have run,
  //   DIALOG SHOW each time it is shown (followed by its drawing when drawing),
  //   DIALOG CLOSED when it closes.
  std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) override;

  // Presses a control of the open dialog, the one shown last: "ok" (its default button),
  // "enter", "esc" or "close" (its close box). Returns false when no dialog is open; any other
  // word raises std::invalid_argument.
  bool PressDialog(std::string_view button);

 private:
  struct Shared;
  class Window;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane::posix
