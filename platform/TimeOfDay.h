// The time of day as the programs print it beside what they saw: local time with milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace tolvane {

// "HH:MM:SS.mmm" in local time.
std::string TimeOfDay(std::chrono::system_clock::time_point time);

}  // namespace tolvane
