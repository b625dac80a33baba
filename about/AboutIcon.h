// The About dialog's icon, for its window and its picture: 32 x 32 pixels in 16 colours.
#pragma once

#include <array>
#include <cstdint>

#include "tolvane/platform/Picture.h"

namespace tolvane::about {

// The sixteen colours a 16-colour icon may use.
inline constexpr std::array<std::uint32_t, 16> kSixteenColours = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

const Picture& AboutIcon();

}  // namespace tolvane::about
