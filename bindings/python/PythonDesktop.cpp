/*
 * Routes what the control shows to Python. Message boxes go to the script's handler or, through
 * one ConsoleDesktop, to sys.stderr; a second ConsoleDesktop records dialog lines in a vector.
 * Python exceptions raised while showing a message box are left with PendingError.
 */
#include "bindings/python/PythonDesktop.h"

#include "bindings/python/PendingError.h"

namespace py = pybind11;

namespace tolvane::python {

PythonDesktop::PythonDesktop()
    : stderrLines_(
          [](const std::string& line) {
            py::gil_scoped_acquire gil;
            // sys.stderr is looked up for each line, so a stream that the script has replaced is
            // used.
            py::module_::import("sys").attr("stderr").attr("write")(line + "\n");
          },
          false),
      dialogs_([this](const std::string& line) { dialogLines_.push_back(line); }, false) {}

PythonDesktop::~PythonDesktop() = default;

void PythonDesktop::MsgBox(int style, std::string_view title, std::string_view text) {
  py::gil_scoped_acquire gil;
  if (!handler_ || handler_.is_none()) {
    try {
      stderrLines_.MsgBox(style, title, text);
    } catch (py::error_already_set& error) {
      PendingError::Keep(error, "tolvane: writing a message box to sys.stderr");
    }
    return;
  }
  try {
    handler_(style, py::str(title.data(), title.size()), py::str(text.data(), text.size()));
  } catch (py::error_already_set& error) {
    PendingError::Keep(error, "tolvane: the message box handler");
  }
}

void PythonDesktop::ShowFailure(const TrappedFailure& failure) {
  // The strings are copied because the record stays until TakeFailure() collects it.
  failure_ =
      Failure{failure.number, std::string(failure.routine), std::string(failure.description)};
  Desktop::ShowFailure(failure);
}

std::unique_ptr<DialogWindow> PythonDesktop::CreateDialogWindow(int widthTwips, int heightTwips) {
  return dialogs_.CreateDialogWindow(widthTwips, heightTwips);
}

}  // namespace tolvane::python
