// The serial component over any byte source and any event loop: the one place its contract is
// kept. Received bytes wait in a buffer of kReceiveBufferSize; OnComm runs through the loop, never
// from inside a call, and never for an opening that has ended or a component that is gone; output
// is queued, held back for the gap after the last byte received, and written as the source takes
// it, without blocking. A line that comes up in the background (a connection) is open at once:
// output waits in the queue until it is up, and a line that cannot be had is a line gone
// (kCommErrorDeviceGone, once), its reason kept in ConnectError.
//
// Failures (RuntimeFailure, each naming the source where there is one):
//   380  invalid settings text or settings the open line refuses, InputMode other than 0 or 1,
//        negative RThreshold or a negative OutputGap
//   8002 invalid port number (outside 1..64)
//   8005 port already open (opening twice, or changing CommPort while open)
//   8010 device not available: the source's reason at opening, or gone since (or never had: the
//        message then gives ConnectError's reason)
//   8018 operation valid only when the port is open (Output, Input)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/port/Frame.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::port {

class FrameGathering;

// Received bytes beyond this many are dropped and reported once per read-out as kCommErrorRxOver.
inline constexpr std::size_t kReceiveBufferSize = 32767;

class SerialPort : public SerialComponent {
 public:
  // Called with true for bytes given to Output, false for bytes received (also those dropped).
  using TraceSink = std::function<void(bool transmitted, const ByteBuffer& bytes)>;

  // `sources` makes the source of each CommPort; the loop and the sources outlive the component.
  SerialPort(EventLoop& loop, SourceFactory sources);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The descriptor of the open line; -1 while closed or still coming up.
  long CommID() const override;
  void CommPort(std::int16_t port) override;
  bool PortOpen() const override { return opening_ != nullptr; }
  void PortOpen(bool open) override;
  // A notice is raised when arrivals reach the threshold, not when the threshold is written.
  void RThreshold(std::int16_t count) override;
  // Applied at once when the port is open, else at the next opening.
  void Settings(const std::string& text) override;
  // Held back until the gap has passed since the last byte received, then written as the source
  // takes it; the call never blocks. 8010 once the source has gone.
  void Output(const ByteBuffer& bytes) override;
  ByteBuffer Input() override;
  std::int16_t CommEvent() const override { return commEvent_; }
  void InputMode(int mode) override;
  void OnComm(std::function<void()> handler) override { onComm_ = std::move(handler); }

  // Read accessors for hosts that show the component.
  const std::string& Settings() const { return settingsText_; }
  std::int16_t CommPort() const { return commPort_; }
  std::int16_t RThreshold() const { return threshold_; }
  int InputMode() const { return inputMode_; }
  // Bytes waiting in the receive buffer, and the bytes themselves (left there).
  std::size_t InBufferCount() const;
  const ByteBuffer& Waiting() const;
  // The name of the source the current CommPort opens.
  std::string SourceName() const;
  // Why the latest opening's line could not be had, for hosts to show beside its
  // kCommErrorDeviceGone: on a connection "Connection refused", "No route to host", "no
  // connection within 3000 ms", "cannot resolve HOST: ...", on a COM-PORT-OPTION server also
  // its refusal of the settings, at opening or later ("the server cannot take 19200 baud: it
  // answered 9600 baud"). Empty while the line is coming up, once it is up, for a line that went
  // later for no reason its source knows, and for a source that opens at once; the next opening
  // clears it.
  const std::string& ConnectError() const { return connectError_; }
  // Called with ConnectError's reason, once for each opening whose line cannot be had or goes
  // for a reason its source tells, from a handler of the loop of its own, before the
  // kCommErrorDeviceGone notice reaches OnComm.
  void OnConnectError(std::function<void(const std::string& reason)> handler) {
    onConnectError_ = std::move(handler);
  }
  // Called once for each opening whose line came up in the background (CommID() is then its
  // descriptor), from a handler of the loop of its own; never for a source that opens at once.
  void OnLineUp(std::function<void()> handler) { onLineUp_ = std::move(handler); }

  void Trace(TraceSink sink) { trace_ = std::move(sink); }
  // Every frame the port writes or receives from now on: the bytes of one Output when the source
  // takes the first of them, and what arrives between silences of the rate's frame gap (or until
  // the port writes again), at the time the first of them was read.
  void Frames(FrameSink sink);

  // The silence kept before output since the last byte received: the source's own policy (the
  // frame gap of the rate unless the source says otherwise) unless set here. Zero writes at once,
  // for a link with no line time or to measure what the gap costs. A negative gap is refused (380).
  void OutputGap(std::chrono::microseconds gap);
  std::chrono::microseconds OutputGap() const;

 private:
  struct Opening;
  void Open();
  EventLoop::Id Watch(int fd);
  void LineUp(int fd, const std::string& failure);
  void NeverUp(const std::string& reason);
  void Close();
  void OnReady(unsigned ready);
  void ReadAvailable(bool toEnd);
  void Received(std::size_t before);
  void Flush();
  void WatchWritable(bool writable);
  void Wrote(std::size_t written);
  // `reason`, or else the source's, becomes ConnectError's where there is one.
  void Gone(const std::string& reason = {});
  void Raise(std::int16_t code);
  void RaiseReceive();
  [[noreturn]] void Fail(int number, const std::string& what) const;

  EventLoop& loop_;
  SourceFactory sources_;
  std::unique_ptr<ByteSource> source_;  // of the current CommPort
  std::int16_t commPort_ = 1;
  std::string settingsText_ = "9600,N,8,1";
  LineSettings settings_;
  std::int16_t threshold_ = 0;
  int inputMode_ = 0;
  std::int16_t commEvent_ = 0;
  std::function<void()> onComm_;
  TraceSink trace_;
  std::unique_ptr<FrameGathering> frames_;
  std::optional<std::chrono::microseconds> outputGap_;
  std::vector<std::int16_t> lineEvents_;  // of one read, kept to save allocations
  std::string connectError_;
  std::function<void(const std::string&)> onConnectError_;
  std::function<void()> onLineUp_;

  std::unique_ptr<Opening> opening_;
  // Notices posted for an opening are dropped once it has ended or the component is gone.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace tolvane::port
