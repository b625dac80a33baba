// The listener's view of a line: frames as a port received them (tolvane/platform/port/Frame.h),
// split where the codec finds two in one burst, paired into exchanges. Runs on the loop, whose
// clock decides when a request has waited long enough.
//
// With no request waiting, a good frame is a request (an address of 0 a broadcast), a good frame
// that can only be a reply is a reply to nobody, a bad one a damaged frame. With a request
// waiting, a good frame from its slave with its function code (or the exception code) and the
// length of a reply is its reply, a bad frame is its damaged reply, and a new request ends it with
// no reply. A request that no reply has begun for within the timeout ends with no reply; a reply
// that begins later is a reply to nobody.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "capture/Exchange.h"
#include "capture/Pcapng.h"
#include "platform/port/FrameGathering.h"
#include "tolvane/platform/Checked.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/Frame.h"

namespace tolvane::capture {

// How long after its timeout a request still waits for the report of a reply that began in time:
// a port reports a frame once the silence after it has passed, at most kFrameReportDelay late.
inline constexpr std::chrono::milliseconds kLateReport =
    port::kFrameReportDelay + std::chrono::milliseconds(50);

class Monitor {
 public:
  using ExchangeSink = std::function<void(const Exchange&)>;
  // Each frame after splitting, with the side that sent it as the master sees it: a request
  // outbound, a reply inbound, any other frame unknown.
  using FrameSink = std::function<void(const port::Frame&, Direction)>;

  // `characterTime` is one character's line time, by which frames found inside one burst are
  // told apart in time (0 gives them all the burst's time).
  Monitor(EventLoop& loop, std::chrono::milliseconds timeout,
          std::chrono::nanoseconds characterTime, ExchangeSink exchanges, FrameSink frames = {});
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // A frame the port received.
  void Received(const port::Frame& frame);
  // The line has closed: a request still waiting is left undecided.
  void End();

 private:
  struct Waiting {
    EventLoop::TimePoint time;
    ByteBuffer request;
  };
  void Take(EventLoop::TimePoint time, std::span<const std::uint8_t> frame);
  bool IsReplyTo(const Waiting& waiting, std::span<const std::uint8_t> frame) const;
  void Answered(EventLoop::TimePoint time, std::span<const std::uint8_t> reply, bool good);
  void NoReply();
  void Lone(Outcome outcome, EventLoop::TimePoint time, std::span<const std::uint8_t> frame);
  void Tell(Exchange& exchange, std::span<const std::uint8_t> request);

  EventLoop& loop_;
  std::chrono::milliseconds timeout_;
  std::chrono::nanoseconds characterTime_;
  ExchangeSink exchanges_;
  FrameSink frames_;
  std::optional<Waiting> waiting_;
  EventLoop::Id timer_ = 0;
};

}  // namespace tolvane::capture
