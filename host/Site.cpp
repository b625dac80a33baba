/*
 * Hosts one Modbus control: builds it over wrapped serial and timer components, holds its size and
 * tells it of a changed size through Resize.
 */
#include "tolvane/host/Site.h"

#include "host/NoticedComponents.h"

namespace tolvane::host {

Site::Site(std::unique_ptr<SerialComponent> serial, std::unique_ptr<Timer> timer, Desktop& desktop,
           bool userMode)
    : userMode_(userMode),
      control_(std::make_unique<Modbus>(
          std::make_unique<NoticedSerial>(std::move(serial), afterNotice_),
          std::make_unique<NoticedTimer>(std::move(timer), afterNotice_), *this, desktop)) {
  control_->Resize();
}

Site::~Site() {
  // The control was given *this, so it goes while the other members are still alive.
  control_.reset();
}

ControlSize Site::SetSize(int width, int height) {
  size_ = {width, height};
  control_->Resize();
  // Read after Resize, so a size changed during that call is what returns.
  return size_;
}

void Site::Width(int twips) {
  if (twips == size_.width) return;
  size_.width = twips;
  control_->Resize();
}

void Site::Height(int twips) {
  if (twips == size_.height) return;
  size_.height = twips;
  control_->Resize();
}

}  // namespace tolvane::host
