// The About box's window as the tests find and close it.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <string>

#include "about/frmAbout.h"
#include "support/XWindows.h"

namespace tolvane::testing {

inline const std::string kAboutCaption = std::string("关于(About:) ") + about::kComponentTitle;

// Its top-level widget while it is shown, else nullptr.
inline QWidget* AboutWidget() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->windowTitle() == QString::fromStdString(kAboutCaption)) {
      return window;
    }
  }
  return nullptr;
}

// Closes a dialog left open as a user would, with Esc; whether it has gone.
inline bool CloseAboutBox() {
  if (!about::frmAbout::Current()) return true;
  if (QWidget* window = AboutWidget()) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &esc);
  }
  return ProcessUntil([] { return about::frmAbout::Current() == nullptr; });
}

}  // namespace tolvane::testing
