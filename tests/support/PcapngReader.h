// A reader of the pcapng files the capture writes, for tests that look inside them without
// tshark: the blocks in order, checked for the framing every reader relies on (the length at both
// ends, 32-bit alignment), and the packets and drop counts in them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvane/platform/Checked.h"

namespace tolvane::testing {

struct PcapngPacket {
  std::uint32_t interface = 0;
  std::uint64_t time = 0;              // in units of the interface's resolution
  std::optional<std::uint32_t> flags;  // epb_flags, when present
  ByteBuffer bytes;
};

struct PcapngFile {
  std::vector<std::uint32_t> blockTypes;
  std::uint16_t linkType = 0;
  std::string interfaceName;
  std::optional<std::uint8_t> resolution;  // if_tsresol
  std::string application;
  std::vector<PcapngPacket> packets;
  std::optional<std::uint64_t> dropped;  // isb_ifdrop of the last statistics block
  std::size_t wholeBytes = 0;            // the bytes up to the end of the last whole block
};

// Reads the blocks of `bytes` up to the last whole one; throws std::runtime_error for a block
// that is malformed (not one cut short at the end).
PcapngFile ReadPcapng(const ByteBuffer& bytes);
// The file at `path`, read whole.
ByteBuffer ReadFileBytes(const std::string& path);

}  // namespace tolvane::testing
