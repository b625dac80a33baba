// The Telnet layer under a COM-PORT-OPTION link: its command bytes, the escaping of 0xFF in data
// (sent twice), and a reader that takes a stream apart into data, option negotiations and
// subnegotiations, wherever the reads happen to split it. Pure code, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tolvane/platform/Checked.h"

namespace tolvane::port::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// Appends `data` to `out` with every 0xFF doubled.
void AppendEscaped(std::span<const std::uint8_t> data, ByteBuffer& out);
// Appends IAC `verb` `option` (verb one of kWill, kWont, kDo, kDont).
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, ByteBuffer& out);
// Appends IAC SB `option` payload IAC SE, the payload escaped.
void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          ByteBuffer& out);

// A negotiation (verb kWill, kWont, kDo or kDont) or a subnegotiation (verb kSb, with its
// payload unescaped), and where it came in the data: the size of Feed's `data` when it ended.
struct Command {
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  ByteBuffer payload;
  std::size_t at = 0;
  bool operator==(const Command&) const = default;
};

class Reader {
 public:
  // Longer subnegotiations than this are dropped whole: none of the options spoken here has one
  // near it, and a peer that never ends one must not grow the buffer.
  static constexpr std::size_t kLongestPayload = 64;

  // Appends the data bytes of `bytes` to `data` and the commands completed in them to
  // `commands`; a sequence split by the end of `bytes` is completed by the next Feed. Other Telnet
  // commands (NOP, go-ahead, ...) are dropped.
  void Feed(std::span<const std::uint8_t> bytes, ByteBuffer& data, std::vector<Command>& commands);
  // Forgets a sequence left unfinished (a new connection).
  void Reset();

 private:
  enum class State { Data, Iac, Verb, Option, Sub, SubIac };
  State state_ = State::Data;
  Command pending_;
  bool tooLong_ = false;
};

}  // namespace tolvane::port::telnet
