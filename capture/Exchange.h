// One exchange on a Modbus RTU line as a listener pairs it: a request and its reply, a request
// that found none, or a frame that belongs to no request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::capture {

enum class Outcome {
  kOk,            // a normal reply
  kException,     // an exception reply
  kBadCrc,        // a reply with a bad CRC, or (without a request) a damaged frame
  kNoReply,       // nothing within the timeout, or the next request came first
  kBroadcast,     // a request to address 0, which no slave answers
  kReplyToNobody  // a good reply that no request waits for
};

// What a request asks, as far as its function code's layout says.
struct RequestFields {
  std::optional<std::uint16_t> address;
  std::optional<std::uint16_t> count;
  std::optional<std::uint16_t> value;  // a single coil or register written
  std::optional<std::uint16_t> andMask;
  std::optional<std::uint16_t> orMask;
};

struct Exchange {
  Outcome outcome = Outcome::kOk;
  EventLoop::TimePoint time{};  // the request's first byte, or the lone frame's
  std::uint8_t slave = 0;
  std::uint8_t function = 0;  // without the exception bit
  RequestFields fields{};
  std::optional<EventLoop::Clock::duration> roundTrip{};  // to the reply's first byte
  std::uint8_t exceptionCode = 0;
  // Bytes on the line: the request's and the reply's, or the lone frame's.
  std::size_t lineBytes = 0;
  // The lone frame (reply to nobody, damaged frame); valid during the call only.
  std::span<const std::uint8_t> frame{};
};

// The fields of a request frame with a good CRC.
RequestFields FieldsOf(std::span<const std::uint8_t> request);

}  // namespace tolvane::capture
