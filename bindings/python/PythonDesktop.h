// The desktop of a Python host. The error trap's failure is kept for the call that raised it, to
// raise it with its number and routine; its message box goes to the handler the script set
// (handler(style, title, text)), else to sys.stderr as one line, `MSGBOX <style> "<title>"
// "<text>"`, as the script host prints it. Dialog windows are recorded, one line per step of their
// life as the script host prints them (`DIALOG LOAD caption=... title=... version=... topmost=1`,
// `DIALOG SHOW`, `DIALOG CLOSED`), and pressed from Python.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/platform/Desktop.h"
#include "tolvane/platform/posix/ConsoleDesktop.h"

namespace tolvane::python {

class PythonDesktop : public Desktop {
 public:
  PythonDesktop();
  ~PythonDesktop() override;

  void MsgBox(int style, std::string_view title, std::string_view text) override;
  // Keeps the failure, then shows its message box.
  void ShowFailure(const TrappedFailure& failure) override;
  std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) override;

  // None for standard error.
  void MessageBoxHandler(pybind11::object handler) { handler_ = std::move(handler); }
  const pybind11::object& MessageBoxHandler() const { return handler_; }

  // The last failure the control's error trap showed since it was last taken.
  struct Failure {
    int number = 0;
    std::string routine, description;
  };
  std::optional<Failure> TakeFailure() { return std::exchange(failure_, std::nullopt); }

  // The recorded dialog lines, in order.
  const std::vector<std::string>& DialogLines() const { return dialogLines_; }
  // "ok", "enter", "esc" or "close" on the dialog shown last; false when none is open.
  bool PressDialog(std::string_view button) { return dialogs_.PressDialog(button); }

 private:
  pybind11::object handler_;
  std::optional<Failure> failure_;
  std::vector<std::string> dialogLines_;
  posix::ConsoleDesktop stderrLines_;
  posix::ConsoleDesktop dialogs_;
};

}  // namespace tolvane::python
