// The error trap shared by every trapping routine of the control. Private to control/ and engine/.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "tolvane/control/Modbus.h"

namespace tolvane {

// Failure numbers for what is not a RuntimeFailure: hosts know 7 and 51 from the same runtime.
inline constexpr int kOutOfMemory = 7;
inline constexpr int kInternalError = 51;

template <typename Body>
void Modbus::Trap(std::string_view routine, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const RuntimeFailure& failure) {
    ShowFailure(routine, failure.Number(), failure.what());
  } catch (const std::bad_alloc&) {
    ShowFailure(routine, kOutOfMemory, "Out of memory");
  } catch (const std::exception& other) {
    ShowFailure(routine, kInternalError, other.what());
  } catch (...) {
    ShowFailure(routine, kInternalError, "Internal error");
  }
}

}  // namespace tolvane
