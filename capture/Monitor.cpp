/*
 * Turns received bytes into exchanges by remembering at most one request at a time. Received cuts
 * a burst into frames and Take judges each one against waiting_, so frames must come in line
 * order. Answered and NoReply close a waiting request and report it through Tell, while Lone
 * reports a frame that has no request. waiting_ and timer_ are set together and cleared by End,
 * which drops a request without reporting it.
 */
#include "capture/Monitor.h"

#include <utility>

#include "capture/Framing.h"
#include "tolvane/codec/FunctionCodes.h"

namespace tolvane::capture {

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
// Address, function code with the exception bit, exception code and two CRC bytes.
constexpr std::size_t kExceptionReplyLength = 5;

bool LengthIs(std::optional<std::size_t> length, std::size_t size) {
  return length && *length == size;
}

// A good frame that a master may have sent: never one with the exception bit; one of unknown
// layout may be either, and with nothing waiting it is taken for a request.
bool CanBeRequest(std::span<const std::uint8_t> frame) {
  if (frame[1] & kExceptionBit) return false;
  const std::optional<std::size_t> length = RequestLengthOf(frame);
  return !length || *length == frame.size();
}

}  // namespace

// The loop must outlive the monitor, whose destructor may still cancel a timer on it. Either sink
// may be empty.
Monitor::Monitor(EventLoop& loop, std::chrono::milliseconds timeout,
                 std::chrono::nanoseconds characterTime, ExchangeSink exchanges, FrameSink frames)
    : loop_(loop),
      timeout_(timeout),
      characterTime_(characterTime),
      exchanges_(std::move(exchanges)),
      frames_(std::move(frames)) {}

Monitor::~Monitor() {
  End();
}

void Monitor::Received(const port::Frame& frame) {
  std::span<const std::uint8_t> rest = frame.bytes;
  std::size_t offset = 0;
  while (!rest.empty()) {
    // At least 1 for a non-empty rest, so the loop ends. After an 8-byte frame at 1 ms a
    // character, the next one is timed 8 ms after the burst began.
    const std::size_t length = FirstFrameLength(rest);
    // A frame found inside a burst began as many characters after the burst as came before it.
    const auto time = frame.first + std::chrono::duration_cast<EventLoop::Clock::duration>(
                                        characterTime_ * static_cast<long>(offset));
    Take(time, rest.first(length));
    rest = rest.subspan(length);
    offset += length;
  }
}

void Monitor::End() {
  if (timer_ != 0) loop_.Cancel(timer_);
  timer_ = 0;
  waiting_.reset();
}

void Monitor::Take(EventLoop::TimePoint time, std::span<const std::uint8_t> frame) {
  const bool good = CrcGood(frame);
  const auto pass = [&](Direction direction) {
    if (frames_) frames_(port::Frame{false, time, frame}, direction);
  };
  // The timer fires only kLateReport after the timeout, so a frame that began too late can arrive
  // first. One that began exactly at the timeout still counts.
  if (waiting_ && time - waiting_->time > timeout_) NoReply();
  if (waiting_) {
    // Tested before CanBeRequest because an echoed reply has the same bytes as its request.
    if (!good || IsReplyTo(*waiting_, frame)) {
      pass(Direction::kInbound);
      Answered(time, frame, good);
      return;
    }
    if (!CanBeRequest(frame)) {
      pass(Direction::kInbound);
      Lone(Outcome::kReplyToNobody, time, frame);
      return;
    }
    NoReply();  // the master has moved on
  }
  if (!good) {
    pass(Direction::kUnknown);
    Lone(Outcome::kBadCrc, time, frame);
    return;
  }
  if (!CanBeRequest(frame)) {
    pass(Direction::kInbound);
    Lone(Outcome::kReplyToNobody, time, frame);
    return;
  }
  pass(Direction::kOutbound);
  if (frame[0] == 0) {
    Exchange exchange{Outcome::kBroadcast, time};
    exchange.lineBytes = frame.size();
    Tell(exchange, frame);
    return;
  }
  // The bytes are copied because the request outlives this call.
  waiting_ = Waiting{time, ByteBuffer(frame.begin(), frame.end())};
  timer_ = loop_.At(time + timeout_ + kLateReport, [this] {
    // Cleared first, so that End does not cancel the timer that is now firing.
    timer_ = 0;
    NoReply();
  });
}

// A good frame from the waiting request's slave with its function code and a reply's length (or
// the exception reply's); a frame that can only be the request again is not its reply.
bool Monitor::IsReplyTo(const Waiting& waiting, std::span<const std::uint8_t> frame) const {
  const std::span<const std::uint8_t> request = waiting.request;
  if (frame[0] != request[0]) return false;
  if (frame[1] == (request[1] | kExceptionBit)) return frame.size() == kExceptionReplyLength;
  if (frame[1] != request[1]) return false;
  // Where byte 2 counts the data, a count of 4 makes a reply of 9 bytes. Where the codec knows no
  // reply length, the frame is accepted unless it has exactly a request's length.
  const std::optional<std::size_t> reply = ReplyLengthOf(frame);
  return LengthIs(reply, frame.size()) ||
         (!reply && !LengthIs(RequestLengthOf(frame), frame.size()));
}

void Monitor::Answered(EventLoop::TimePoint time, std::span<const std::uint8_t> reply, bool good) {
  // Taken out before End empties waiting_; the local copy keeps the request's bytes for Tell.
  const Waiting waiting = std::move(*waiting_);
  End();
  Exchange exchange{Outcome::kBadCrc, waiting.time};
  if (good) {
    const bool exception = (reply[1] & kExceptionBit) != 0;
    exchange.outcome = exception ? Outcome::kException : Outcome::kOk;
    // IsReplyTo let an exception through only at 5 bytes, so byte 2 exists. A damaged reply may be
    // shorter and is not read.
    if (exception) exchange.exceptionCode = reply[2];
  }
  // Measured from start to start, so it includes the request's own time on the line.
  exchange.roundTrip = time - waiting.time;
  exchange.lineBytes = waiting.request.size() + reply.size();
  Tell(exchange, waiting.request);
}

void Monitor::NoReply() {
  if (!waiting_) return;
  const Waiting waiting = std::move(*waiting_);
  End();
  Exchange exchange{Outcome::kNoReply, waiting.time};
  exchange.lineBytes = waiting.request.size();
  Tell(exchange, waiting.request);
}

void Monitor::Lone(Outcome outcome, EventLoop::TimePoint time,
                   std::span<const std::uint8_t> frame) {
  Exchange exchange{outcome, time};
  // A damaged frame can be a single byte, hence a size check before each field.
  if (!frame.empty()) exchange.slave = frame[0];
  if (frame.size() >= 2) exchange.function = frame[1] & ~kExceptionBit;
  if (outcome == Outcome::kReplyToNobody && frame.size() >= 3 && (frame[1] & kExceptionBit)) {
    exchange.exceptionCode = frame[2];
  }
  exchange.frame = frame;
  exchange.lineBytes = frame.size();
  if (exchanges_) exchanges_(exchange);
}

void Monitor::Tell(Exchange& exchange, std::span<const std::uint8_t> request) {
  // Taken from the request, so a damaged reply cannot falsify them. Callers pass only requests
  // with a good CRC, which have at least 4 bytes.
  exchange.slave = request[0];
  exchange.function = request[1];
  exchange.fields = FieldsOf(request);
  if (exchanges_) exchanges_(exchange);
}

}  // namespace tolvane::capture
