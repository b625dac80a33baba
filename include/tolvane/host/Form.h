// Form files: the container's store of a control's persisted properties, as a text file a person
// can read and edit (format in docs/form-files.md).
#pragma once

#include <string>

#include "tolvane/control/Modbus.h"
#include "tolvane/platform/posix/FormError.h"

namespace tolvane::host {

// Why a form file could not be read or written.
using posix::FormError;

// Reads the control's persisted properties from the form file at path. A file that is missing,
// unreadable, not a form file or damaged is refused whole before the control is touched; a value
// that does not fit its member, or that the control's components refuse, ends the load at its
// step (the steps before it having taken effect).
void LoadForm(Modbus& control, const std::string& path);

// Writes the control's persisted properties to path. The previous file is replaced only once the
// new one is complete on disk; on failure it stays as it was.
void SaveForm(const Modbus& control, const std::string& path);

}  // namespace tolvane::host
