#include "tolvane/host/Form.h"

#include "tolvane/control/MemberList.h"
#include "platform/posix/files/FormFile.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::host {
namespace {

std::vector<std::string> Keys() {
  return {kPersistedKeys.begin(), kPersistedKeys.end()};
}

// What a failure of the load means for the user. Values are converted right after they are read,
// so an overflow blames the key read last; any other failure is a component refusing what it was
// handed: the timer its interval, the serial component its port number or, right after StopBit
// was read, the settings text built from the four line indices.
FormError LoadFailure(const Modbus& control, const posix::FormFile& form,
                      const RuntimeFailure& failure) {
  const std::string& key = form.LastKeyRead();
  std::string value = form.ValueText(key);
  if (failure.Number() == kOverflow) return FormError(key, "value " + value + " does not fit");
  std::string refusal = failure.Description() + " (" + std::to_string(failure.Number()) + ")";
  if (key == "StopBit") {
    std::string text = SerialSettingsText(
        static_cast<std::int32_t>(control.BaudRate()), static_cast<std::int32_t>(control.Parity()),
        static_cast<std::int32_t>(control.DataBit()), static_cast<std::int32_t>(control.StopBit()));
    if (refusal.find(text) != std::string::npos)
      return FormError("", "serial settings refused: " + refusal);
    return FormError("", "serial settings \"" + text + "\" refused: " + refusal);
  }
  if (value.empty()) return FormError(key, "default value refused: " + refusal);
  return FormError(key, "value " + value + " refused: " + refusal);
}

}  // namespace

void LoadForm(Modbus& control, const std::string& path) {
  posix::FormFile form = posix::FormFile::Load(path, Keys());
  try {
    control.ReadProperties(form);
  } catch (const RuntimeFailure& failure) {
    throw LoadFailure(control, form, failure);
  }
}

void SaveForm(const Modbus& control, const std::string& path) {
  posix::FormFile form(Keys());
  control.WriteProperties(form);
  form.Save(path);
}

}  // namespace tolvane::host
