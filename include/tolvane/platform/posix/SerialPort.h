// The serial component on a Linux tty: termios line settings at any rate, exclusive opening,
// non-blocking reads and writes driven by the event loop, RTU frame gaps before output, and
// line errors reported as OnComm codes of 1000 and more.
//
// Failures (RuntimeFailure, each naming the device where there is one):
//   380  invalid settings text, InputMode other than 0 or 1, negative RThreshold
//        or a negative OutputGap
//   8002 invalid port number (outside 1..64)
//   8005 port already open (opening twice, or changing CommPort while open)
//   8010 device not available: missing, permission denied, in use elsewhere, not a tty, gone
//   8018 operation valid only when the port is open (Output, Input)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/SerialComponent.h"
#include "tolvane/platform/posix/LineSettings.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::posix {

// Received bytes beyond this many are dropped and reported once as kCommErrorRxOver.
inline constexpr std::size_t kReceiveBufferSize = 32767;

class SerialPort : public SerialComponent {
 public:
  // Called with true for bytes written, false for bytes received.
  using TraceSink = std::function<void(bool transmitted, const ByteBuffer& bytes)>;

  SerialPort(EventLoop& loop, PortMap ports);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  long CommID() const override { return fd_; }
  void CommPort(std::int16_t port) override;
  bool PortOpen() const override { return fd_ >= 0; }
  void PortOpen(bool open) override;
  void RThreshold(std::int16_t count) override;
  // Applied at once when the port is open, else at the next opening.
  void Settings(const std::string& text) override;
  // Bytes are held back until the line has been quiet for the frame gap since the last byte
  // received, then written as the kernel takes them; the call never blocks.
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
  // The device the current CommPort opens.
  std::string DevicePath() const { return ports_.DevicePath(commPort_); }
  // Bytes waiting in the receive buffer.
  std::size_t InBufferCount() const;

  void Trace(TraceSink sink) { trace_ = std::move(sink); }

  // The silence kept before output since the last byte received: the RTU frame gap of the baud
  // rate unless set here. Zero writes at once, for a link with no line time (a pty, a TCP
  // bridge) or to measure what the gap costs. A negative gap is refused (380).
  void OutputGap(std::chrono::microseconds gap);
  std::chrono::microseconds OutputGap() const;

 private:
  struct Opening;
  void Open();
  void Close();
  void OnReady(unsigned ready);
  void ReadAvailable(bool untilEnd);
  void Received(const std::uint8_t* data, std::size_t size);
  void Flush();
  void Gone();
  void Raise(std::int16_t code);
  [[noreturn]] void Fail(int number, const std::string& what) const;

  EventLoop& loop_;
  PortMap ports_;
  std::int16_t commPort_ = 1;
  std::string settingsText_ = "9600,N,8,1";
  LineSettings settings_;
  std::int16_t threshold_ = 0;
  int inputMode_ = 0;
  std::int16_t commEvent_ = 0;
  std::function<void()> onComm_;
  TraceSink trace_;
  std::optional<std::chrono::microseconds> outputGap_;

  int fd_ = -1;
  std::unique_ptr<Opening> opening_;
  // Events posted for an opening are dropped once it has ended or the component is gone.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace tolvane::posix
