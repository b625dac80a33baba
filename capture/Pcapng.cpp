#include "capture/Pcapng.h"

#include <cstring>

namespace tolvane::capture {

namespace {

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kStatisticsBlock = 5;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfTsResol = 9;
// if_tsresol: times in units of 10^-9 s. Nanoseconds are what the loop's clock counts, so a
// frame's time is taken over without a division.
constexpr std::uint8_t kNanoseconds = 9;
constexpr std::uint16_t kEpbFlags = 2;
constexpr std::uint16_t kIsbIfDrop = 5;

// Block type and length before the body, the length again after it.
constexpr std::size_t kBlockFrame = 12;
constexpr std::size_t kOptionHeader = 4;
constexpr std::size_t kPacketFields = 20;  // interface, time high and low, captured and real length

std::size_t Padded(std::size_t size) {
  return (size + 3) & ~std::size_t{3};
}

void Put16(ByteBuffer& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(ByteBuffer& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Put64(ByteBuffer& out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

void PutPadded(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(out.size() + Padded(bytes.size()) - bytes.size(), 0);
}

void PutOption(ByteBuffer& out, std::uint16_t code, std::span<const std::uint8_t> value) {
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(value.size()));
  PutPadded(out, value);
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Opens a block of `type`; Close writes its length into both places.
std::size_t Open(ByteBuffer& out, std::uint32_t type) {
  const std::size_t start = out.size();
  Put32(out, type);
  Put32(out, 0);
  return start;
}

void Close(ByteBuffer& out, std::size_t start) {
  const auto length = static_cast<std::uint32_t>(out.size() + 4 - start);
  Put32(out, length);
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

void EndOptions(ByteBuffer& out) {
  Put16(out, kEndOfOptions);
  Put16(out, 0);
}

// Longer option values do not fit the 16-bit length.
std::string_view Shortened(std::string_view text) {
  return text.substr(0, 0xFFF0);
}

}  // namespace

void AppendSectionHeader(ByteBuffer& out, std::string_view application) {
  const std::size_t start = Open(out, kSectionHeaderBlock);
  Put32(out, kByteOrderMagic);
  Put16(out, 1);  // version 1.0
  Put16(out, 0);
  Put64(out, ~std::uint64_t{0});  // section length not known
  PutOption(out, kShbUserAppl, BytesOf(Shortened(application)));
  EndOptions(out);
  Close(out, start);
}

void AppendInterface(ByteBuffer& out, std::uint16_t linkType, std::string_view name) {
  const std::size_t start = Open(out, kInterfaceBlock);
  Put16(out, linkType);
  Put16(out, 0);
  Put32(out, 0);  // no snap length: every byte is kept
  if (!name.empty()) PutOption(out, kIfName, BytesOf(Shortened(name)));
  const std::uint8_t resolution[] = {kNanoseconds};
  PutOption(out, kIfTsResol, resolution);
  EndOptions(out);
  Close(out, start);
}

std::size_t PacketBlockSize(std::size_t size, Direction direction) {
  const std::size_t options = direction == Direction::kUnknown ? 0 : kOptionHeader * 3;
  return kBlockFrame + kPacketFields + Padded(size) + options;
}

// The one block written for every frame, laid out in place: it is on the loop's path.
void AppendPacket(ByteBuffer& out, std::uint32_t interface, std::uint64_t nanoseconds,
                  Direction direction, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t size = PacketBlockSize(bytes.size(), direction);
  out.resize(start + size);  // zeros: the padding, and the end of options
  std::uint8_t* at = out.data() + start;
  const auto put32 = [&at](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) *at++ = static_cast<std::uint8_t>(value >> shift);
  };
  put32(kEnhancedPacketBlock);
  put32(static_cast<std::uint32_t>(size));
  put32(interface);
  put32(static_cast<std::uint32_t>(nanoseconds >> 32));
  put32(static_cast<std::uint32_t>(nanoseconds));
  put32(static_cast<std::uint32_t>(bytes.size()));
  put32(static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  at += Padded(bytes.size());
  if (direction != Direction::kUnknown) {
    put32(kEpbFlags | 4u << 16);  // the option's code, then its length
    put32(static_cast<std::uint32_t>(direction));
    at += 4;  // end of options
  }
  put32(static_cast<std::uint32_t>(size));
}

void AppendStatistics(ByteBuffer& out, std::uint32_t interface, std::uint64_t nanoseconds,
                      std::uint64_t dropped) {
  const std::size_t start = Open(out, kStatisticsBlock);
  Put32(out, interface);
  Put32(out, static_cast<std::uint32_t>(nanoseconds >> 32));
  Put32(out, static_cast<std::uint32_t>(nanoseconds));
  Put16(out, kIsbIfDrop);
  Put16(out, 8);
  Put64(out, dropped);
  EndOptions(out);
  Close(out, start);
}

}  // namespace tolvane::capture
