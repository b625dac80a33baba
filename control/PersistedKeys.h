// The keys under which the control persists its properties, in the order it writes them.
#pragma once

#include <array>
#include <string_view>

namespace tolvane {

inline constexpr std::array<std::string_view, 8> kPersistedKeys = {
    "BaudRate", "Parity",     "DataBit",   "StopBit",
    "CommPort", "CommStatus", "CommError", "RespondTimeOut"};

}  // namespace tolvane
