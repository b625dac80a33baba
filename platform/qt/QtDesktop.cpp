/*
 * Shows message boxes and dialog windows with Qt widgets when a QApplication exists; otherwise a
 * message goes to the log and a dialog window comes from the base Desktop. The owner's top-level
 * window, if there is an owner, becomes the parent. The conversions between twips, 1440 to the
 * inch, and pixels follow the screen's logical DPI.
 */
#include "tolvane/platform/qt/QtDesktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QString>

#include <cmath>

#include "platform/qt/QtDialogWindow.h"

namespace tolvane::qt {

namespace {

Q_LOGGING_CATEGORY(kLog, "tolvane")

QMessageBox::Icon IconOf(int style) {
  // The icon is one value held in three bits, not separate flags: style 36 masks to 32, a
  // question.
  switch (style & 0x70) {
    case 16:
      return QMessageBox::Critical;
    case 32:
      return QMessageBox::Question;
    case kMsgBoxExclamation:
      return QMessageBox::Warning;
    case 64:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A null screen means the primary one; with no screen at all, 96 DPI is assumed.
double LogicalDpi(const QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInch() : 96.0;
}

}  // namespace

int TwipsToPixels(int twips, const QScreen* screen) {
  return static_cast<int>(std::lround(twips * LogicalDpi(screen) / 1440.0));
}

// Rounding makes the round trip inexact: at 96 DPI, 100 twips become 7 pixels, which come back as
// 105 twips.
int PixelsToTwips(int pixels, const QScreen* screen) {
  return static_cast<int>(std::lround(pixels * 1440.0 / LogicalDpi(screen)));
}

bool QtDesktop::HasWidgets() {
  // The cast also fails for a plain QCoreApplication or QGuiApplication, which cannot carry
  // widgets.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void QtDesktop::MsgBox(int style, std::string_view title, std::string_view text) {
  if (!HasWidgets()) {
    // A QWidget made without a QApplication aborts the program.
    qCWarning(kLog).noquote() << FromUtf8(title) + ": " + FromUtf8(text);
    return;
  }
  QMessageBox box(IconOf(style), FromUtf8(title), FromUtf8(text), QMessageBox::Ok,
                  owner_ ? owner_->window() : nullptr);
  // A description is text, never markup: a device path may hold '<'.
  box.setTextFormat(Qt::PlainText);
  // Blocks in a nested event loop, so other handlers may run before it returns.
  box.exec();
}

void QtDesktop::ShowFailure(const TrappedFailure& failure) {
  // The callback hears of the failure before the base class handles it.
  if (onFailure_) onFailure_(failure);
  Desktop::ShowFailure(failure);
}

std::unique_ptr<DialogWindow> QtDesktop::CreateDialogWindow(int widthTwips, int heightTwips) {
  if (!HasWidgets()) return Desktop::CreateDialogWindow(widthTwips, heightTwips);
  return std::make_unique<QtDialogWindow>(owner_ ? owner_->window() : nullptr, widthTwips,
                                          heightTwips);
}

}  // namespace tolvane::qt
