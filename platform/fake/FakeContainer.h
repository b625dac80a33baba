// A container for tests: records property-change notices by name, in order, has a settable
// UserMode and keeps the size the control sets. It raises nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tolvane/platform/Container.h"

namespace tolvane::fake {

class FakeContainer : public Container {
 public:
  void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
  bool UserMode() const override { return userMode; }
  ControlSize Size() const override { return size; }
  void Width(int twips) override { size.width = twips; }
  void Height(int twips) override { size.height = twips; }

  std::vector<std::string> changed;  // every property-change notice, in order
  bool userMode = true;
  ControlSize size;
};

}  // namespace tolvane::fake
