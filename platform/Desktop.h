// The user-interface services of the host's desktop that the control uses.
#pragma once

#include <string_view>

namespace tolvane {

inline constexpr int kMsgBoxExclamation = 48;  // exclamation icon, OK button

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a message box and returns when the user has closed it.
  virtual void MsgBox(int style, std::string_view title, std::string_view text) = 0;
};

}  // namespace tolvane
