// The user-interface services of the host's desktop that the control uses.
#pragma once

#include <memory>
#include <string_view>

#include "tolvane/platform/DialogWindow.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

// Raised by a desktop that has no windows to show a dialog in.
inline constexpr int kCannotCreateWindow = 429;

inline constexpr int kMsgBoxExclamation = 48;  // exclamation icon, OK button

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a message box and returns when the user has closed it.
  virtual void MsgBox(int style, std::string_view title, std::string_view text) = 0;

  // A new dialog window of the given size in twips, not yet shown. A desktop without windows
  // raises failure kCannotCreateWindow.
  virtual std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) {
    (void)widthTwips;
    (void)heightTwips;
    throw RuntimeFailure(kCannotCreateWindow, "This desktop cannot show dialog windows");
  }
};

}  // namespace tolvane
