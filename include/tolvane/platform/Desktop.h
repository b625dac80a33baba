// The user-interface services of the host's desktop that the control uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tolvane/platform/DialogWindow.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

// Raised by a desktop that has no windows to show a dialog in.
inline constexpr int kCannotCreateWindow = 429;

inline constexpr int kMsgBoxExclamation = 48;  // exclamation icon, OK button

// What the control's error trap caught: the failure's number, the routine it ended and its
// description.
struct TrappedFailure {
  int number = 0;
  std::string_view routine;
  std::string_view description;
};

// The title of the trap's message box: "<number> @ <routine>".
std::string FailureTitle(const TrappedFailure& failure);

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a message box and returns when the user has closed it.
  virtual void MsgBox(int style, std::string_view title, std::string_view text) = 0;

  // The error trap shows what it caught: by default as the exclamation message box titled
  // FailureTitle(failure), its text the description. A host that keeps the failure itself (to
  // raise it in its own language) overrides this, and still calls it to show the box.
  virtual void ShowFailure(const TrappedFailure& failure) {
    MsgBox(kMsgBoxExclamation, FailureTitle(failure), failure.description);
  }

  // A new dialog window of the given size in twips, not yet shown. A desktop without windows
  // raises failure kCannotCreateWindow.
  virtual std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) {
    (void)widthTwips;
    (void)heightTwips;
    throw RuntimeFailure(kCannotCreateWindow, "This desktop cannot show dialog windows");
  }
};

}  // namespace tolvane
