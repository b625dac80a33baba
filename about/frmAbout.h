// The About dialog: the component's title, version and what it does, in a small modeless window
// that stays on top. One dialog object serves every control on a thread: it is created when About
// first needs it and destroyed when the dialog closes (OK, Enter, Esc or the close box).
#pragma once

#include <memory>
#include <string>

#include "tolvane/platform/Desktop.h"
#include "tolvane/platform/DialogWindow.h"

namespace tolvane::about {

// The dialog's title; its version label shows kVersion of tolvane/Version.h.
inline constexpr const char* kComponentTitle = "Tolvane Modbus RTU Master";

inline constexpr int kDialogWidth = 5280;   // twips
inline constexpr int kDialogHeight = 4770;  // twips

class frmAbout {
 public:
  // The dialog object of this thread, or nullptr when there is none.
  static frmAbout* Current();
  // The dialog object of this thread; when there is none, a new one is created on desktop and its
  // load steps run. A failure leaves no dialog object behind.
  static frmAbout& Obtain(Desktop& desktop);

  ~frmAbout();
  frmAbout(const frmAbout&) = delete;
  frmAbout& operator=(const frmAbout&) = delete;

  // Shows the dialog modeless, also when it is already open.
  void Show();

  const DialogWindow& Window() const { return *window_; }

 private:
  explicit frmAbout(Desktop& desktop);
  void Form_Load();
  // Closes the dialog and destroys the dialog object.
  void cmdOK_Click();

  std::unique_ptr<DialogWindow> window_;
};

}  // namespace tolvane::about
