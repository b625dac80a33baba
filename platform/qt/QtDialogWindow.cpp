#include "platform/qt/QtDialogWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <functional>

#include "platform/qt/WindowStates.h"
#include "tolvane/platform/qt/Pixmap.h"
#include "tolvane/platform/qt/QtDesktop.h"

namespace tolvane::qt {

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// The window itself: draws the etched rules and turns keys and the close box into presses.
class QtDialogWindow::Surface : public QWidget {
 public:
  Surface(QtDialogWindow& dialog, QWidget* owner)
      : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
        dialog_(dialog) {}

  // Runs a press on the next turn of Qt's loop, unless the window has gone by then.
  void Later(std::function<void(DialogWindow&)> press) {
    QMetaObject::invokeMethod(
        this, [this, press = std::move(press)] { press(dialog_); }, Qt::QueuedConnection);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (const EtchedRule& rule : dialog_.Rules()) {
      const int right = dialog_.Pixels(rule.right);
      // The white line first, so that a grey one on the same row stays on top: the etch.
      const int whiteLeft = dialog_.Pixels(rule.whiteLeft);
      painter.fillRect(whiteLeft, dialog_.Pixels(rule.whiteTop) + 1, right - whiteLeft, 2,
                       QColor(0xFF, 0xFF, 0xFF));
      painter.setPen(QColor(0x80, 0x80, 0x80));
      const int greyTop = dialog_.Pixels(rule.greyTop);
      painter.drawLine(dialog_.Pixels(rule.greyLeft), greyTop, right - 1, greyTop);
    }
  }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        Later([](DialogWindow& d) { d.PressEnter(); });
        break;
      case Qt::Key_Escape:
        Later([](DialogWindow& d) { d.PressEsc(); });
        break;
      default:
        QWidget::keyPressEvent(event);
    }
  }
  void closeEvent(QCloseEvent* event) override {
    // The dialog decides: its close box may do what its OK button does.
    event->ignore();
    Later([](DialogWindow& d) { d.PressCloseBox(); });
  }

 private:
  QtDialogWindow& dialog_;
};

QtDialogWindow::QtDialogWindow(QWidget* owner, int widthTwips, int heightTwips)
    : DialogWindow(widthTwips, heightTwips), owner_(owner), widget_(new Surface(*this, owner)) {
  ApplySize();
  // A window its owner took along is closed as by its close box, so that the dialog ends and a
  // new one can open; on the next turn, since the dialog may destroy this object.
  QObject::connect(widget_, &QObject::destroyed, [this, alive = std::weak_ptr<bool>(alive_)] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive] {
          if (!alive.expired()) PressCloseBox();
        },
        Qt::QueuedConnection);
  });
}

QtDialogWindow::~QtDialogWindow() {
  alive_.reset();
  delete widget_.data();  // gone already when its owner went first
}

QWidget* QtDialogWindow::Widget() const {
  return widget_.data();
}

int QtDialogWindow::Pixels(int twips) const {
  const QScreen* screen = owner_ ? owner_->screen() : nullptr;
  return TwipsToPixels(twips, screen);
}

void QtDialogWindow::Changed(DialogChange change) {
  if (!widget_) return;
  switch (change) {
    case DialogChange::Caption:
      widget_->setWindowTitle(FromUtf8(Caption()));
      break;
    case DialogChange::Icon:
      widget_->setWindowIcon(QIcon(ToPixmap(Icon())));
      break;
    case DialogChange::Contents:
      AddNewContents();
      break;
    case DialogChange::Label:
      for (const DialogLabel& label : Labels()) {
        if (auto* shown = widget_->findChild<QLabel*>(FromUtf8(label.name))) {
          shown->setText(FromUtf8(label.text));
        }
      }
      break;
    case DialogChange::WindowPos:
      ApplySize();
      ApplyTopmost();
      if (shownOnce_ && (Left() != appliedLeft_ || Top() != appliedTop_)) {
        widget_->move(Pixels(Left()), Pixels(Top()));
        appliedLeft_ = Left();
        appliedTop_ = Top();
      }
      break;
    case DialogChange::Shown:
      if (!shownOnce_) FirstShow();
      widget_->show();
      widget_->raise();
      widget_->activateWindow();
      break;
    case DialogChange::Closed:
      widget_->hide();
      break;
    case DialogChange::Loaded:
      break;
  }
}

void QtDialogWindow::AddNewContents() {
  for (; labelsShown_ < Labels().size(); ++labelsShown_) {
    const DialogLabel& label = Labels()[labelsShown_];
    auto* shown = new QLabel(FromUtf8(label.text), widget_);
    shown->setObjectName(FromUtf8(label.name));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    shown->setGeometry(Pixels(label.rect.left), Pixels(label.rect.top), Pixels(label.rect.width),
                       Pixels(label.rect.height));
  }
  for (; picturesShown_ < Pictures().size(); ++picturesShown_) {
    const DialogPicture& picture = Pictures()[picturesShown_];
    auto* shown = new QLabel(widget_);
    shown->setObjectName(FromUtf8(picture.name));
    shown->setScaledContents(true);
    shown->setPixmap(ToPixmap(picture.picture));
    shown->setGeometry(Pixels(picture.rect.left), Pixels(picture.rect.top),
                       Pixels(picture.rect.width), Pixels(picture.rect.height));
  }
  for (; buttonsShown_ < Buttons().size(); ++buttonsShown_) {
    const DialogButton& button = Buttons()[buttonsShown_];
    auto* shown = new QPushButton(FromUtf8(button.caption), widget_);
    shown->setObjectName(FromUtf8(button.name));
    shown->setDefault(button.isDefault);
    shown->setGeometry(Pixels(button.rect.left), Pixels(button.rect.top), Pixels(button.rect.width),
                       Pixels(button.rect.height));
    Surface* surface = widget_;
    QObject::connect(shown, &QPushButton::clicked, widget_, [surface, name = button.name] {
      surface->Later([name](DialogWindow& d) { d.Click(name); });
    });
    if (button.isDefault) shown->setFocus();
  }
  widget_->update();  // the rules
}

void QtDialogWindow::ApplySize() {
  widget_->setFixedSize(Pixels(Width()), Pixels(Height()));
}

void QtDialogWindow::ApplyTopmost() {
  const bool wanted = Topmost();
  if (widget_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == wanted) return;
  if (!shownOnce_) {
    widget_->setWindowFlag(Qt::WindowStaysOnTopHint, wanted);  // before its window exists
  } else if (QWindow* window = widget_->windowHandle()) {
    window->setFlag(Qt::WindowStaysOnTopHint, wanted);  // as it stands, without hiding it
  }
}

// Placed at its owner's centre, inside the screen, and kept out of the task bar, before the
// window is first mapped: window managers read both then.
void QtDialogWindow::FirstShow() {
  shownOnce_ = true;
  const QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QRect around = owner_ ? owner_->frameGeometry() : area;
  const QSize size = widget_->size();
  int left = around.x() + (around.width() - size.width()) / 2;
  int top = around.y() + (around.height() - size.height()) / 2;
  if (area.isValid()) {
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    top = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  }
  widget_->move(left, top);
  widget_->winId();  // the native window, with the flags already set
  KeepOutOfTaskBar(*widget_);
  appliedLeft_ = Left();
  appliedTop_ = Top();
}

}  // namespace tolvane::qt
