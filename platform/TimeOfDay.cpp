/*
 * Splits a time point into whole seconds, converted to local time, and a millisecond remainder.
 */
#include "platform/TimeOfDay.h"

#include <cstdio>
#include <ctime>

namespace tolvane {

std::string TimeOfDay(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(time);
  // For example, 12345 ms since the epoch leaves 345.
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()) % 1000;
  std::tm local{};
  // Fills the caller's tm, so threads share no static buffer.
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

}  // namespace tolvane
