// The blocks of a pcapng file (the format Wireshark and tshark read), encoded little-endian as
// the byte-order magic of the section header says: a section header, an interface description,
// enhanced packets with their direction, and interface statistics. Pure functions that append to
// a buffer; every block is whole, so a file cut anywhere reads up to the last block before the
// cut.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tolvane/platform/Checked.h"

namespace tolvane::capture {

// DLT_USER0: the link type RTU sniffers write and Wireshark maps to its "mbrtu" dissector.
inline constexpr std::uint16_t kLinkTypeUser0 = 147;

// The direction bits of an enhanced packet's epb_flags, as the capturing side saw the packet.
enum class Direction : std::uint32_t { kUnknown = 0, kInbound = 1, kOutbound = 2 };

// A section of unknown length written by `application` (shb_userappl).
void AppendSectionHeader(ByteBuffer& out, std::string_view application);
// Interface 0, 1... in the order described: its link type, no snap length, nanosecond times
// (if_tsresol 9);
// `name` (if_name) is left out when empty.
void AppendInterface(ByteBuffer& out, std::uint16_t linkType, std::string_view name);
// One packet: `nanoseconds` since 1970, every byte captured, the direction in epb_flags unless
// unknown.
void AppendPacket(ByteBuffer& out, std::uint32_t interface, std::uint64_t nanoseconds,
                  Direction direction, std::span<const std::uint8_t> bytes);
// How many packets the interface dropped (isb_ifdrop), as of `nanoseconds`.
void AppendStatistics(ByteBuffer& out, std::uint32_t interface, std::uint64_t nanoseconds,
                      std::uint64_t dropped);

// The size of the packet block AppendPacket writes for `size` bytes.
std::size_t PacketBlockSize(std::size_t size, Direction direction);

}  // namespace tolvane::capture
