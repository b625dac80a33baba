/*
 * Runs one port on an event loop over a source made by sources_: it buffers what arrives until
 * Input takes it and queues Output until the source accepts it. OnReady drives both directions,
 * through ReadAvailable and Received for input and through Flush and Wrote for output. The state
 * of one opening lives in opening_, which Close drops. Events are posted to the loop instead of
 * being raised in place, and generation_ voids those of an earlier opening. Gone stops the traffic
 * but leaves the opening, and the bytes received, until Close.
 */
#include "tolvane/platform/port/SerialPort.h"

#include <utility>

#include "platform/port/FrameGathering.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::port {

// Between calls of Flush, the sum of outputs less firstSent equals the size of pending; Output,
// Wrote and Gone must change them together.
struct SerialPort::Opening {
  int fd = kComingUp;
  EventLoop::Id watch = 0;
  bool watchingWritable = false;
  ByteBuffer received;
  ByteBuffer pending;  // output the source has not taken yet
  // The length of each Output whose bytes wait in pending, and how many of the first one went.
  std::vector<std::size_t> outputs;
  std::size_t firstSent = 0;
  std::optional<EventLoop::TimePoint> lastReceived;
  EventLoop::Id gapTimer = 0;
  bool gone = false;
  bool overflowReported = false;
  bool receivePosted = false;
  bool emptied = false;  // Input took bytes, and nothing was received since
};

namespace {

// Posts work that runs only while the opening it was posted for is still the current one.
template <typename Work>
void PostForOpening(EventLoop& loop, const std::shared_ptr<std::uint64_t>& generation, Work work) {
  // The weak pointer covers a port destroyed before the work runs, the number one that was closed:
  // work posted at 3 is skipped once Close has counted to 4, even if the port is open again.
  loop.Post([alive = std::weak_ptr<std::uint64_t>(generation), posted = *generation,
             work = std::move(work)]() mutable {
    const auto current = alive.lock();
    if (!current || *current != posted) return;
    work();
  });
}

}  // namespace

SerialPort::SerialPort(EventLoop& loop, SourceFactory sources)
    : loop_(loop), sources_(std::move(sources)) {
  settings_ = ParseLineSettings(settingsText_);
  source_ = sources_(commPort_);
}

SerialPort::~SerialPort() {
  Close();
}

void SerialPort::Fail(int number, const std::string& what) const {
  throw RuntimeFailure(number, what);
}

long SerialPort::CommID() const {
  // While the line is still coming up, the answer is -1, as for a closed port.
  return opening_ && opening_->fd != kComingUp ? opening_->fd : -1;
}

void SerialPort::CommPort(std::int16_t port) {
  if (PortOpen()) Fail(kPortAlreadyOpen, "Port already open: " + source_->Name());
  if (port < kLowestPort || port > kHighestPort) {
    Fail(kInvalidPortNumber,
         "Invalid port number " + std::to_string(port) + " (ports are 1 to 64)");
  }
  // If the factory throws, the old source and port number stay in place.
  source_ = sources_(port);
  commPort_ = port;
}

void SerialPort::PortOpen(bool open) {
  if (open) {
    if (PortOpen()) Fail(kPortAlreadyOpen, "Port already open: " + source_->Name());
    Open();
  } else {
    Close();
  }
}

void SerialPort::RThreshold(std::int16_t count) {
  if (count < 0) {
    Fail(kInvalidPropertyValue, "Invalid property value: RThreshold " + std::to_string(count));
  }
  threshold_ = count;
}

void SerialPort::Settings(const std::string& text) {
  // A text that does not parse throws before anything changes, and if Apply throws, the old
  // settings are kept as well.
  const LineSettings parsed = ParseLineSettings(text);
  if (PortOpen()) source_->Apply(text, parsed);
  settings_ = parsed;
  settingsText_ = text;
}

void SerialPort::Frames(FrameSink sink) {
  if (!frames_) frames_ = std::make_unique<FrameGathering>(loop_);
  frames_->Sink(std::move(sink));
}

void SerialPort::InputMode(int mode) {
  if (mode != 0 && mode != 1) {
    Fail(kInvalidPropertyValue, "Invalid property value: InputMode " + std::to_string(mode));
  }
  inputMode_ = mode;
}

void SerialPort::OutputGap(std::chrono::microseconds gap) {
  if (gap < std::chrono::microseconds::zero()) {
    Fail(kInvalidPropertyValue,
         "Invalid property value: OutputGap " + std::to_string(gap.count()) + " us");
  }
  outputGap_ = gap;
}

std::chrono::microseconds SerialPort::OutputGap() const {
  // A gap set here comes first, then the source's own, then the one worked out from the rate.
  if (outputGap_) return *outputGap_;
  const auto own = source_->OutputGap();
  return own ? *own : FrameGap(settings_.baud);
}

std::size_t SerialPort::InBufferCount() const {
  return opening_ ? opening_->received.size() : 0;
}

const ByteBuffer& SerialPort::Waiting() const {
  // Gives the returned reference something lasting to refer to while the port is closed.
  static const ByteBuffer kNothing;
  return opening_ ? opening_->received : kNothing;
}

std::string SerialPort::SourceName() const {
  return source_->Name();
}

void SerialPort::Open() {
  // Held in a local until all has worked, so opening_ stays empty when the source or the watch
  // throws.
  auto opening = std::make_unique<Opening>();
  connectError_.clear();
  // The source calls back only while this opening lasts: Close closes it first.
  opening->fd = source_->Open(settingsText_, settings_, loop_,
                              [this](int fd, const std::string& failure) { LineUp(fd, failure); });
  // A line still coming up has no descriptor to watch yet; LineUp sets the watch later.
  if (opening->fd != kComingUp) {
    try {
      opening->watch = Watch(opening->fd);
    } catch (...) {
      source_->Close();
      throw;
    }
  }
  opening_ = std::move(opening);
}

EventLoop::Id SerialPort::Watch(int fd) {
  return loop_.Watch(fd, EventLoop::kReadable, [this](unsigned ready) { OnReady(ready); });
}

void SerialPort::LineUp(int fd, const std::string& failure) {
  Opening& o = *opening_;
  if (fd >= 0) {
    o.fd = fd;
    try {
      o.watch = Watch(fd);
      if (onLineUp_) {
        PostForOpening(loop_, generation_, [this] {
          // Tested again because the handler may have been removed before the loop gets to the
          // posted work.
          if (onLineUp_) onLineUp_();
        });
      }
      Flush();  // what was queued meanwhile
      return;
    } catch (const RuntimeFailure& refused) {
      // A failure here ends as a line that never came up, with the exception's text as its reason.
      return NeverUp(refused.what());
    }
  }
  NeverUp(failure);
}

void SerialPort::NeverUp(const std::string& reason) {
  Gone(reason);
}

void SerialPort::Close() {
  if (!opening_) return;
  Flush();  // one last try; what the source does not take now is dropped
  if (frames_) frames_->End();
  // Must follow Flush, which may have just set this timer instead of writing.
  if (opening_->gapTimer) loop_.Cancel(opening_->gapTimer);
  if (opening_->watch) loop_.Unwatch(opening_->watch);
  source_->Close();
  opening_.reset();
  // From here on, work posted for this opening and not yet run does nothing.
  ++*generation_;
}

void SerialPort::OnReady(unsigned ready) {
  // A hang-up is also reported readable: what the source left is read first.
  if (ready & EventLoop::kReadable) ReadAvailable((ready & EventLoop::kHangUp) != 0);
  // Reading may already have found the line gone, and then there is nothing left to report or
  // write.
  if (opening_->gone) return;
  if (ready & EventLoop::kHangUp) {
    Gone();
    return;
  }
  if (ready & EventLoop::kWritable) Flush();
}

void SerialPort::ReadAvailable(bool toEnd) {
  // The source appends to received, so the bytes from this index on are the new ones.
  const std::size_t before = opening_->received.size();
  lineEvents_.clear();
  const Link link = source_->Read(opening_->received, lineEvents_, toEnd);
  // Comes before Gone, so the last bytes are handed on and their events posted ahead of the one
  // for the lost device.
  Received(before);
  if (link == Link::Gone) Gone();
}

void SerialPort::Received(std::size_t before) {
  Opening& o = *opening_;
  const std::size_t arrived = o.received.size() - before;
  if (arrived == 0 && lineEvents_.empty()) return;
  // Line events without bytes count too: Flush measures its gap from this moment.
  o.lastReceived = loop_.Now();
  for (const std::int16_t code : lineEvents_) Raise(code);
  if (arrived == 0) return;
  o.emptied = false;

  // The trace and the frames get all that arrived, before the buffer is cut to its limit below.
  if (trace_) trace_(false, ByteBuffer(o.received.begin() + before, o.received.end()));
  if (frames_) {
    frames_->Received(*o.lastReceived, std::span(o.received).subspan(before),
                      FrameGap(settings_.baud));
  }
  if (o.received.size() > kReceiveBufferSize) {
    // Drops the newest bytes and keeps the older ones. The overflow is raised once, until Input
    // clears the flag.
    o.received.resize(kReceiveBufferSize);
    if (!o.overflowReported) {
      o.overflowReported = true;
      Raise(kCommErrorRxOver);
    }
  }
  if (threshold_ > 0 && o.received.size() >= static_cast<std::size_t>(threshold_) &&
      !o.receivePosted) {
    // Allows one waiting notice at a time: several reads before the loop runs it lead to a single
    // event.
    o.receivePosted = true;
    RaiseReceive();
  }
}

void SerialPort::Raise(std::int16_t code) {
  PostForOpening(loop_, generation_, [this, code] {
    // Set when the work runs, not when it is posted, so with several events queued each call of
    // the handler sees its own code.
    commEvent_ = code;
    if (onComm_) onComm_();
  });
}

void SerialPort::RaiseReceive() {
  PostForOpening(loop_, generation_, [this] {
    // Cleared ahead of the early return, or no later read could post a notice again.
    opening_->receivePosted = false;
    // The threshold may have been raised, or the bytes taken, since the notice was posted.
    if (threshold_ <= 0 || opening_->received.size() < static_cast<std::size_t>(threshold_)) {
      return;
    }
    commEvent_ = kCommEventReceive;
    if (onComm_) onComm_();
  });
}

void SerialPort::Gone(const std::string& reason) {
  Opening& o = *opening_;
  // Several paths can find the line gone; the device-gone event is raised for the first only.
  if (o.gone) return;
  o.gone = true;
  const std::string why = reason.empty() ? source_->GoneReason() : reason;
  // Without any reason only the device-gone event follows, and connectError_ stays empty.
  if (!why.empty()) {
    connectError_ = why;
    PostForOpening(loop_, generation_, [this] {
      if (onConnectError_) onConnectError_(connectError_);
    });
  }
  if (o.watch) loop_.Unwatch(o.watch);
  // Zeroed so that Close does not give up the same watch twice.
  o.watch = 0;
  if (o.gapTimer) loop_.Cancel(o.gapTimer);
  o.gapTimer = 0;
  o.pending.clear();
  o.outputs.clear();
  o.firstSent = 0;
  if (frames_) frames_->End();
  Raise(kCommErrorDeviceGone);
}

void SerialPort::Output(const ByteBuffer& bytes) {
  if (!PortOpen()) Fail(kPortNotOpen, "Operation valid only when the port is open: Output");
  if (opening_->gone) {
    Fail(kDeviceNotAvailable,
         "Device not available: " + source_->Name() +
             (connectError_.empty() ? " has gone away" : ": " + connectError_));
  }
  if (bytes.empty()) return;
  if (opening_->emptied) {
    opening_->emptied = false;
    source_->Purge();
  }
  // Traced when queued; the frames are told in Wrote, when the first byte really goes.
  if (trace_) trace_(true, bytes);
  opening_->pending.insert(opening_->pending.end(), bytes.begin(), bytes.end());
  opening_->outputs.push_back(bytes.size());
  Flush();
}

void SerialPort::Flush() {
  Opening& o = *opening_;
  // A gap timer, or the line coming up, will come back here.
  if (o.gone || o.gapTimer || o.fd == kComingUp) return;
  if (o.pending.empty()) {
    // Nothing is left to send, and a watch for writable would keep waking the loop.
    WatchWritable(false);
    return;
  }
  const auto gap = OutputGap();
  // Output waits for silence after the last received byte: with a gap of 4011 us and a byte at
  // 10000 us, writing starts at 14011 us. If nothing was received in this opening, it starts at
  // once.
  if (o.lastReceived && gap > std::chrono::microseconds::zero() &&
      loop_.Now() < *o.lastReceived + gap) {
    o.gapTimer = loop_.At(*o.lastReceived + gap, [this] {
      // Must be cleared first, since Flush returns at once while a timer is set.
      opening_->gapTimer = 0;
      Flush();
    });
    return;
  }
  std::size_t written = 0;
  while (written < o.pending.size()) {
    const auto took = source_->Write(o.pending.data() + written, o.pending.size() - written);
    // No value means the line is lost; a zero means the source takes no more for now, and the rest
    // waits for the writable watch.
    if (!took) {
      Wrote(written);  // what went before the line did is still a frame sent
      Gone();
      return;
    }
    if (*took == 0) break;
    written += *took;
  }
  Wrote(written);
  o.pending.erase(o.pending.begin(), o.pending.begin() + static_cast<std::ptrdiff_t>(written));
  WatchWritable(!o.pending.empty());
}

// Reports each Output whose first byte has just gone, from pending before the written bytes are
// dropped, and forgets those that went whole.
void SerialPort::Wrote(std::size_t written) {
  Opening& o = *opening_;
  std::size_t at = 0;  // where the Output looked at begins in pending (the first one may have
                       // begun before it)
  std::size_t whole = 0;
  // With outputs of 4 and 6 bytes, firstSent 1 and 5 bytes written, the first Output needs 3 and
  // is whole. The second is reported from offset 3 at its full 6 bytes, and firstSent becomes 2.
  while (written > 0 && whole < o.outputs.size()) {
    const std::size_t size = o.outputs[whole];
    if (o.firstSent == 0 && frames_) frames_->Transmitted(std::span(o.pending).subspan(at, size));
    const std::size_t unsent = size - o.firstSent;
    if (written < unsent) {
      o.firstSent += written;
      break;
    }
    written -= unsent;
    at += unsent;
    o.firstSent = 0;
    ++whole;
  }
  o.outputs.erase(o.outputs.begin(), o.outputs.begin() + static_cast<std::ptrdiff_t>(whole));
}

void SerialPort::WatchWritable(bool writable) {
  Opening& o = *opening_;
  if (o.watchingWritable == writable) return;
  o.watchingWritable = writable;
  loop_.ChangeWatch(o.watch,
                    writable ? EventLoop::kReadable | EventLoop::kWritable : EventLoop::kReadable);
}

ByteBuffer SerialPort::Input() {
  if (!PortOpen()) Fail(kPortNotOpen, "Operation valid only when the port is open: Input");
  ByteBuffer taken;
  // The swap hands the bytes over without a copy and leaves received empty for the next read.
  taken.swap(opening_->received);
  opening_->overflowReported = false;
  opening_->emptied = !taken.empty();
  return taken;
}

}  // namespace tolvane::port
