// Window states Qt has no flag for, set on the native window.
#pragma once

class QWidget;

namespace tolvane::qt {

// Adds _NET_WM_STATE_SKIP_TASKBAR to the X window of a top-level widget whose native window
// exists and is not mapped yet (Qt keeps the state when it maps it). Does nothing off X11.
void KeepOutOfTaskBar(QWidget& window);

}  // namespace tolvane::qt
