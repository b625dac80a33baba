// What the X server holds of the windows a test made, read as any X client reads it (xprop,
// xwininfo, the screen's pixels), and waiting on Qt's loop for it to get there.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

using WindowId = unsigned long;

// Runs Qt's loop until condition() holds (asked after every pass) or bound has passed.
bool ProcessUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));

struct XGeometry {
  int left = 0;  // on the root window
  int top = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  QRect Rect() const { return {left, top, width, height}; }
};
XGeometry WindowGeometry(WindowId window);

// The value of a property as xprop prints it after "= " or, for a window, "# " (strings without
// their quotes); empty when the window does not have it.
std::string WindowProperty(WindowId window, const std::string& name);
// Everything xprop prints of a property, for those it prints on lines of their own.
std::string WindowPropertyText(WindowId window, const std::string& name);
// The atoms or numbers of a list property, e.g. _NET_WM_STATE or _MOTIF_WM_HINTS.
std::vector<std::string> WindowPropertyList(WindowId window, const std::string& name);

// The viewable children of the root (the top-level windows, with no window manager) whose
// _NET_WM_NAME is title.
std::vector<WindowId> ViewableWindowsNamed(const std::string& title);

// The screen's pixels from the X server, in device pixels.
QImage GrabScreen(const QRect& rect);
// Runs Qt's loop until the screen shows the window as Qt draws it (it has been exposed and
// painted); false if it does not within bound.
bool WaitUntilPainted(QWidget& window, std::chrono::milliseconds bound = std::chrono::seconds(10));
// Saves image as build/screenshots/<name>.png; returns the path.
std::string SaveScreenshot(const QImage& image, const std::string& name);

}  // namespace tolvane::testing
