// An X server of the tests' own: Xvfb on a display that no other server holds, open only to
// holders of a fresh cookie, with a given resolution that Qt takes as the screen's logical DPI
// (Xft.dpi). It sets DISPLAY and XAUTHORITY for this process and its children, and stops with
// the object.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace tolvane::testing {

class XServer {
 public:
  // The screen's size in device pixels.
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  // Throws std::runtime_error naming what failed.
  explicit XServer(int dpi);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& Display() const { return display_; }

 private:
  ScratchFolder folder_{"tolvane-x"};
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace tolvane::testing
