/*
 * Shows the control as a Qt widget whose size the control decides. Each new size goes through
 * Offer, which converts it to twips, lets the control answer with the size it takes, and fixes the
 * widget at that answer.
 */
#include "tolvane/qt/ModbusWidget.h"

#include <QPainter>
#include <QResizeEvent>

#include "tolvane/control/Logo.h"
#include "tolvane/platform/qt/Pixmap.h"
#include "tolvane/platform/qt/QtDesktop.h"
#include "tolvane/qt/ModbusObject.h"

namespace tolvane::qt {

ModbusWidget::ModbusWidget(ModbusObject& control, QWidget* parent)
    : QWidget(parent), control_(control) {
  control_.Owner(this);
  Offer(size());
}

QSize ModbusWidget::sizeHint() const {
  return minimumSize();
}

void ModbusWidget::paintEvent(QPaintEvent*) {
  // The logo at the control's image position, 0,0, as large as the logo.
  const Picture& logo = LogoPicture();
  QPainter painter(this);
  painter.drawPixmap(QRect(0, 0, TwipsToPixels(logo.WidthTwips(), screen()),
                           TwipsToPixels(logo.HeightTwips(), screen())),
                     ToPixmap(logo));
}

void ModbusWidget::resizeEvent(QResizeEvent* event) {
  // setFixedSize makes minimumSize the size last taken, so the resize event that Offer itself
  // causes compares equal and is not offered again.
  if (event->size() != minimumSize()) Offer(event->size());
}

void ModbusWidget::Offer(QSize size) {
  const ControlSize taken = control_.SetSize(PixelsToTwips(size.width(), screen()),
                                             PixelsToTwips(size.height(), screen()));
  setFixedSize(TwipsToPixels(taken.width, screen()), TwipsToPixels(taken.height, screen()));
}

}  // namespace tolvane::qt
