// The serial communications component the control embeds. The control touches exactly these
// members. Every member may raise a RuntimeFailure (the component's own numbers, 380 and up);
// the control passes them on through its error trap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tolvane/platform/Checked.h"

namespace tolvane {

// CommEvent codes. 2 is "received data reached RThreshold"; other values below 1000 are line
// events; 1000 and above are line errors (the component's error codes).
inline constexpr std::int16_t kCommEventReceive = 2;
inline constexpr std::int16_t kCommErrorBreak = 1001;
inline constexpr std::int16_t kCommErrorFrame = 1004;
inline constexpr std::int16_t kCommErrorOverrun = 1006;
inline constexpr std::int16_t kCommErrorRxOver = 1008;
inline constexpr std::int16_t kCommErrorRxParity = 1009;
inline constexpr std::int16_t kCommErrorDeviceGone = 1100;  // the device vanished; port unwatched

// The component's failures (RuntimeFailure numbers); 380 is kInvalidPropertyValue.
inline constexpr int kInvalidPortNumber = 8002;   // a port number outside what can be opened
inline constexpr int kPortAlreadyOpen = 8005;     // opening twice, or changing CommPort while open
inline constexpr int kDeviceNotAvailable = 8010;  // missing, refused, in use elsewhere, or gone
inline constexpr int kPortNotOpen = 8018;         // Output or Input on a closed port

class SerialComponent {
 public:
  virtual ~SerialComponent() = default;

  // The operating-system handle of the open port (a file descriptor), -1 while closed.
  virtual long CommID() const = 0;
  // The port number the next opening uses.
  virtual void CommPort(std::int16_t port) = 0;
  virtual bool PortOpen() const = 0;
  // true opens the port with the current CommPort and Settings; false closes it.
  virtual void PortOpen(bool open) = 0;
  // OnComm with CommEvent 2 is raised once at least this many received bytes wait; never while
  // the threshold is 0 or less.
  virtual void RThreshold(std::int16_t count) = 0;
  // The line settings text ("9600,E,8,1") the next opening uses.
  virtual void Settings(const std::string& text) = 0;
  // Transmits every byte, in order.
  virtual void Output(const ByteBuffer& bytes) = 0;
  // Every byte waiting; the receive buffer is empty afterwards.
  virtual ByteBuffer Input() = 0;
  // The code of what raised the latest OnComm.
  virtual std::int16_t CommEvent() const = 0;
  // 1: Input delivers bytes (the only mode this component has).
  virtual void InputMode(int mode) = 0;
  // Raised through the message loop, never from inside a call into the component.
  virtual void OnComm(std::function<void()> handler) = 0;
};

}  // namespace tolvane
