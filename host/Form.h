// Form files: the container's store of a control's persisted properties, as a text file a person
// can read and edit (format in the README, "Form files").
#pragma once

#include <stdexcept>
#include <string>

#include "control/Modbus.h"

namespace tolvane::host {

// Why a form file could not be read or written. The host prints
// `ERROR <file>: <key>: <what>`, leaving the key out when it is empty.
class FormError : public std::runtime_error {
 public:
  FormError(std::string key, const std::string& what)
      : std::runtime_error(what), key_(std::move(key)) {}

  // The key to blame, or empty when no key is.
  const std::string& Key() const noexcept { return key_; }

 private:
  std::string key_;
};

// Reads the control's persisted properties from the form file at path. A file that is missing,
// unreadable, not a form file or damaged is refused whole before the control is touched; a value
// that does not fit its member, or that the control's components refuse, ends the load at its
// step (the steps before it having taken effect).
void LoadForm(Modbus& control, const std::string& path);

// Writes the control's persisted properties to path. The previous file is replaced only once the
// new one is complete on disk; on failure it stays as it was.
void SaveForm(const Modbus& control, const std::string& path);

}  // namespace tolvane::host
