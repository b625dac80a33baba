// The container of one control: it creates the control with the components it is given and is
// the control's container (UserMode, property-change notices, size). Hosts make theirs on a loop
// with LineSite (tolvane/host/LineSite.h); tests give fakes here.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tolvane/control/Modbus.h"
#include "tolvane/platform/Container.h"
#include "tolvane/platform/Desktop.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/Timer.h"

namespace tolvane::host {

class Site : public Container {
 public:
  // Creates the control, which owns the components from here on, and sizes it once.
  Site(std::unique_ptr<SerialComponent> serial, std::unique_ptr<Timer> timer, Desktop& desktop,
       bool userMode);
  // Destroys the control (which closes an open port) before the site goes.
  ~Site() override;
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  Modbus& Control() { return *control_; }
  const Modbus& Control() const { return *control_; }

  // The container sets the control's size and raises Resize; returns the size the control then
  // has, since the control may set its own.
  ControlSize SetSize(int width, int height);

  // The one hook for "the control changed by itself": runs hook after each notice of the
  // control's components (the serial component's OnComm, the timer's OnTimer) once the control
  // has handled it, the moments its state may change without a call from the container (a reply
  // that completes a query silently, say). The hook runs inside the component's dispatch: it may
  // look at the control, and should post anything more. One hook at a time; empty for none.
  void AfterNotice(std::function<void()> hook) { afterNotice_ = std::move(hook); }

  // Names of the persisted properties changed since the last MarkSaved().
  const std::set<std::string, std::less<>>& ChangedProperties() const { return changed_; }
  void MarkSaved() { changed_.clear(); }

  // Container
  void PropertyChanged(std::string_view name) override { changed_.emplace(name); }
  bool UserMode() const override { return userMode_; }
  ControlSize Size() const override { return size_; }
  // A size that the control sets raises Resize again, but only when it differs.
  void Width(int twips) override;
  void Height(int twips) override;

 private:
  bool userMode_;
  ControlSize size_;
  std::set<std::string, std::less<>> changed_;
  std::function<void()> afterNotice_;  // before the control, whose components refer to it
  std::unique_ptr<Modbus> control_;
};

}  // namespace tolvane::host
