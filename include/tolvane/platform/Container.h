// What the control asks of the container that hosts it.
#pragma once

#include <string_view>

namespace tolvane {

struct ControlSize {
  int width = 0;   // twips
  int height = 0;  // twips
};

class Container {
 public:
  virtual ~Container() = default;

  // A persisted property changed, by its name, so that the container saves it later.
  virtual void PropertyChanged(std::string_view name) = 0;
  // The ambient UserMode: false in a designer, true when the host program runs.
  virtual bool UserMode() const = 0;
  virtual ControlSize Size() const = 0;
  // The control sets its own size; the container then raises Resize again if the size changed.
  virtual void Width(int twips) = 0;
  virtual void Height(int twips) = 0;
};

}  // namespace tolvane
