// The form-file reader on arbitrary text. A text is either refused whole with FormError or
// read; what was read loads into a control (whose refusals are RuntimeFailures), and whatever the
// control then saves reads back to the same values.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/control/MemberList.h"
#include "fuzz/FuzzInput.h"
#include "platform/fake/FakeContainer.h"
#include "platform/fake/FakeLoop.h"
#include "platform/fake/FakeSerial.h"
#include "platform/fake/RecordingDesktop.h"
#include "platform/fake/ScriptedLine.h"
#include "platform/posix/files/FormFile.h"
#include "tolvane/control/Modbus.h"
#include "tolvane/platform/port/LoopTimer.h"

namespace tolvane::fuzz {
namespace {

std::vector<std::string> Keys() {
  return {kPersistedKeys.begin(), kPersistedKeys.end()};
}

void ReadAndSave(std::string_view text) {
  posix::FormFile form = posix::FormFile::Parse(text, Keys());

  // Whatever was accepted is written back as a text that reads again to the same values.
  const posix::FormFile again = posix::FormFile::Parse(form.Text(), Keys());
  for (const std::string& key : Keys()) {
    Require(again.ValueText(key) == form.ValueText(key), "a form changed in its own round trip");
  }

  fake::FakeLoop loop;
  fake::ScriptedLine line(loop);
  fake::FakeContainer container;
  fake::RecordingDesktop desktop;
  Modbus control(std::make_unique<fake::FakeSerial>(line), std::make_unique<port::LoopTimer>(loop),
                 container, desktop);
  try {
    control.ReadProperties(form);
  } catch (const RuntimeFailure&) {
    return;  // a value that does not fit, or one the components refuse: the load's own failure
  }
  posix::FormFile saved(Keys());
  control.WriteProperties(saved);
  posix::FormFile reread = posix::FormFile::Parse(saved.Text(), Keys());
  fake::ScriptedLine reloadedLine(loop);
  Modbus reloaded(std::make_unique<fake::FakeSerial>(reloadedLine),
                  std::make_unique<port::LoopTimer>(loop), container, desktop);
  reloaded.ReadProperties(reread);
  Require(reloaded.CommStatus() == control.CommStatus() &&
              reloaded.CommError() == control.CommError() &&
              reloaded.RespondTimeOut() == control.RespondTimeOut() &&
              reloaded.BaudRate() == control.BaudRate() && reloaded.Parity() == control.Parity() &&
              reloaded.DataBit() == control.DataBit() && reloaded.StopBit() == control.StopBit() &&
              reloaded.CommPort() == control.CommPort(),
          "a saved form reads back to other values");
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tolvane::fuzz::ReadAndSave(text);
  } catch (const tolvane::posix::FormError&) {
    // Refused whole, with its reason and the key to blame.
  } catch (const std::exception& escaped) {
    tolvane::fuzz::Broken(std::string("the form reader let out: ") + escaped.what());
  } catch (...) {
    tolvane::fuzz::Broken("the form reader let out an exception of no known kind");
  }
  return 0;
}
