/*
 * Walks a pcapng byte buffer block by block and gathers what the tests look at. ReadPcapng checks
 * the framing of each block, notes its type, then picks fields by type and hands the rest of the
 * body to OptionsOf. Types it does not know are listed and stepped over. Numbers are read as
 * little-endian, and a section header that says otherwise is refused. ReadFileBytes supplies the
 * buffer when the capture is on disk.
 */
#include "support/PcapngReader.h"

#include <fstream>
#include <iterator>

namespace tolvane::testing {

namespace {

std::uint32_t Get32(const ByteBuffer& b, std::size_t at) {
  // The top byte is made unsigned before its shift, because as an int a value of 0x80 or more
  // would run into the sign bit.
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t Get16(const ByteBuffer& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint64_t Get64(const ByteBuffer& b, std::size_t at) {
  return Get32(b, at) | std::uint64_t{Get32(b, at + 4)} << 32;
}

struct Option {
  std::uint16_t code;
  ByteBuffer value;
};

// The options from `at` to `end` (exclusive), up to opt_endofopt.
std::vector<Option> OptionsOf(const ByteBuffer& b, std::size_t at, std::size_t end) {
  std::vector<Option> options;
  while (at + 4 <= end) {
    const std::uint16_t code = Get16(b, at);
    const std::uint16_t length = Get16(b, at + 2);
    if (code == 0) break;
    if (at + 4 + length > end) throw std::runtime_error("an option runs past its block");
    options.push_back({code, ByteBuffer(b.begin() + static_cast<long>(at + 4),
                                        b.begin() + static_cast<long>(at + 4 + length))});
    // The stored length leaves out the padding to 32 bits: a value of 5 bytes takes 8, so the next
    // option starts 12 bytes on.
    at += 4 + ((length + 3u) & ~3u);
  }
  return options;
}

}  // namespace

PcapngFile ReadPcapng(const ByteBuffer& b) {
  PcapngFile file;
  std::size_t at = 0;
  // 12 bytes is the smallest block: the type and the length at both ends, with no body.
  while (at + 12 <= b.size()) {
    const std::uint32_t type = Get32(b, at);
    const std::uint32_t length = Get32(b, at + 4);
    // This also keeps the loop moving, since a length of 0 would leave `at` where it is for good.
    if (length < 12 || length % 4 != 0) throw std::runtime_error("a block length is malformed");
    if (at + length > b.size()) break;  // cut short
    if (Get32(b, at + length - 4) != length) throw std::runtime_error("the lengths disagree");
    const std::size_t body = at + 8;
    const std::size_t end = at + length - 4;
    file.blockTypes.push_back(type);
    if (type == 0x0A0D0D0A) {
      if (Get32(b, body) != 0x1A2B3C4D) throw std::runtime_error("not little-endian");
      for (const Option& o : OptionsOf(b, body + 16, end)) {
        if (o.code == 4) file.application.assign(o.value.begin(), o.value.end());
      }
    } else if (type == 1) {
      file.linkType = Get16(b, body);
      for (const Option& o : OptionsOf(b, body + 8, end)) {
        if (o.code == 2) file.interfaceName.assign(o.value.begin(), o.value.end());
        if (o.code == 9 && o.value.size() == 1) file.resolution = o.value[0];
      }
    } else if (type == 6) {
      PcapngPacket packet;
      packet.interface = Get32(b, body);
      // The high half of the time comes first, although each half is little-endian: halves 1 and 2
      // give 0x100000002.
      packet.time = std::uint64_t{Get32(b, body + 4)} << 32 | Get32(b, body + 8);
      const std::uint32_t captured = Get32(b, body + 12);
      if (Get32(b, body + 16) != captured) throw std::runtime_error("a packet was cut");
      const std::size_t data = body + 20;
      if (data + captured > end) throw std::runtime_error("a packet runs past its block");
      packet.bytes.assign(b.begin() + static_cast<long>(data),
                          b.begin() + static_cast<long>(data + captured));
      // Packet data is padded too: 61 captured bytes put the options 64 bytes after the start of
      // the data.
      for (const Option& o : OptionsOf(b, data + ((captured + 3u) & ~3u), end)) {
        if (o.code == 2 && o.value.size() == 4) packet.flags = Get32(o.value, 0);
      }
      file.packets.push_back(std::move(packet));
    } else if (type == 5) {
      for (const Option& o : OptionsOf(b, body + 12, end)) {
        if (o.code == 5 && o.value.size() == 8) file.dropped = Get64(o.value, 0);
      }
    }
    at += length;
    // Set after the block has been read in full, so a cut tail is not counted.
    file.wholeBytes = at;
  }
  return file;
}

// A file that cannot be opened gives an empty buffer, not an exception.
ByteBuffer ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tolvane::testing
