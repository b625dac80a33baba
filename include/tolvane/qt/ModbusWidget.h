// The control's face on a form: its logo, at the size the control sets itself whatever a layout
// or the user asks. The face's window becomes the owner of the control's message boxes and
// About box.
#pragma once

#include <QWidget>

namespace tolvane::qt {

class ModbusObject;

class ModbusWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ModbusWidget(ModbusObject& control, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Offers the control a size, as its container does, and takes the size it sets.
  void Offer(QSize size);

  ModbusObject& control_;
};

}  // namespace tolvane::qt
