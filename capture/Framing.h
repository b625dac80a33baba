// Where RTU frames end inside bytes that came without a silence between them, as a USB adapter
// delivers two frames in one burst: the codec's knowledge of each frame's length, confirmed by
// its CRC, is the second opinion after the silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::capture {

// Whether the last two bytes are the CRC-16/MODBUS of the others (frames of 4 bytes and more).
bool CrcGood(std::span<const std::uint8_t> frame);

// The length of the first frame in `bytes`: shorter than all of them only where a request or
// reply of that length ends there with a good CRC, or where a frame with a good CRC follows it
// (a damaged frame before a good one). Otherwise all of them: one frame, whole or damaged.
std::size_t FirstFrameLength(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::capture
