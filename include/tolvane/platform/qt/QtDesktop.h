// The desktop of a Qt application. A message box is a modal QMessageBox (the warning icon for
// style 48) that returns once closed. A dialog window is a real top-level window: fixed at its
// size in twips converted at the screen's logical DPI, a caption and close box but no minimise or
// maximise button, kept out of the task bar, in front of its owner and centred on it when first
// shown, modeless; topmost when asked (SetWindowPos), and then also above other programs.
//
// Without widgets (the application is a QCoreApplication or a QGuiApplication) there is nothing to
// show a box in: its title and text go to the log instead (qWarning, category "tolvane"), and a
// dialog window is refused (kCannotCreateWindow).
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "tolvane/platform/Desktop.h"

class QScreen;

namespace tolvane::qt {

// Logical pixels for twips at the logical DPI of screen (the primary screen when null); on a
// scaled screen Qt turns them into its device pixels, so the size on screen is still the twips'.
int TwipsToPixels(int twips, const QScreen* screen = nullptr);
int PixelsToTwips(int pixels, const QScreen* screen = nullptr);

class QtDesktop : public Desktop {
 public:
  // Boxes and dialogs belong to owner's window; without one they are centred on the screen.
  explicit QtDesktop(QWidget* owner = nullptr) : owner_(owner) {}

  void Owner(QWidget* owner) { owner_ = owner; }
  QWidget* Owner() const { return owner_; }

  // Told of each failure the control traps, before its box is shown.
  void OnFailure(std::function<void(const TrappedFailure&)> handler) {
    onFailure_ = std::move(handler);
  }

  // Whether boxes and dialog windows can be shown: the application is a QApplication.
  static bool HasWidgets();

  void MsgBox(int style, std::string_view title, std::string_view text) override;
  void ShowFailure(const TrappedFailure& failure) override;
  std::unique_ptr<DialogWindow> CreateDialogWindow(int widthTwips, int heightTwips) override;

 private:
  QPointer<QWidget> owner_;
  std::function<void(const TrappedFailure&)> onFailure_;
};

}  // namespace tolvane::qt
