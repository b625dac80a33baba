// One byte stream under the serial port core: a tty, a socket, the scripted line of the tests. A
// source only opens, moves bytes and says what the line reported; the component's contract (the
// receive buffer, RThreshold, notices, the output queue and gap) is the core's, in SerialPort.h.
// Every member runs on the loop's thread; a source never blocks, not even to open: a line that
// must first be reached (a connection) comes up in the background.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/platform/Checked.h"
#include "tolvane/platform/EventLoop.h"
#include "tolvane/platform/port/LineSettings.h"

namespace tolvane::port {

// The port numbers a component accepts.
inline constexpr std::int16_t kLowestPort = 1;
inline constexpr std::int16_t kHighestPort = 64;

// The most one Read appends unless it reads to the end: above the receive buffer's size, so that
// an overflow shows at once, and bounded, so that a peer that never pauses holds neither the
// loop nor memory.
inline constexpr std::size_t kReadLimit = 65536;

// Whether the far end is still there.
enum class Link { Up, Gone };

// What Open returns for a line that comes up in the background.
inline constexpr int kComingUp = -1;

class ByteSource {
 public:
  // How a line that Open left coming up came out: its descriptor to watch (>= 0), or -1 and why
  // it could not be had ("Connection refused", "no connection within 3000 ms").
  using LineUp = std::function<void(int fd, const std::string& failure)>;

  virtual ~ByteSource() = default;

  // Returns the non-blocking descriptor to watch on `loop`, the line set as given; or, for a line
  // that must first be reached, kComingUp at once, and then calls `up` once from a handler of
  // `loop` (never from inside Open), unless Close comes first. Throws RuntimeFailure
  // kDeviceNotAvailable naming the source and the reason, leaving nothing open.
  virtual int Open(const std::string& settingsText, const LineSettings& settings, EventLoop& loop,
                   LineUp up) = 0;
  // Returns with the open line running at the settings; throws RuntimeFailure
  // kInvalidPropertyValue naming the text, the source and the reason, the line left as it was.
  virtual void Apply(const std::string& settingsText, const LineSettings& settings) = 0;
  // Returns with nothing of the opening left, a line coming up abandoned (a closed source ignores
  // it); never throws.
  virtual void Close() noexcept = 0;
  // Appends the data bytes there now to `data`, and the codes of the line events (below 1000) and
  // line errors (1000 and up) found among them to `events`, in the order they came; returns
  // Link::Gone once the far end has gone (end of stream, EIO, hang-up), else Link::Up. Stops at
  // the first short read or after kReadLimit bytes unless `toEnd`, which reads on until nothing
  // more comes.
  virtual Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) = 0;
  // Returns how many of the `size` bytes the line took now, 0 when it takes none until its
  // descriptor is writable again, or nullopt once the far end has gone.
  virtual std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) = 0;
  // Asks the far end to drop what its line has received and not yet passed on, where it keeps
  // such a buffer (a device server). The core calls it ahead of output that follows at once on
  // Input taking bytes: stale ones the control empties before a query, or a damaged reply before
  // its resend; the rest of that traffic may still wait at the far end. A clean line is not
  // purged: a device server may take a while over it (ser2net some 40 ms).
  virtual void Purge() {}
  // Why the line went, where the source knows more than that it ended ("the server cannot take
  // 19200 baud: it answered 9600 baud"); empty otherwise.
  virtual std::string GoneReason() const { return {}; }
  // Returns the name that messages give the source (a device path).
  virtual std::string Name() const = 0;
  // Returns the silence kept before output after the last byte received: nullopt for the frame
  // gap of the line's rate, else a fixed gap (zero for none, as on a link with no line time).
  virtual std::optional<std::chrono::microseconds> OutputGap() const = 0;
};

// Returns a new, closed source (never null) for a port number from kLowestPort to kHighestPort.
using SourceFactory = std::function<std::unique_ptr<ByteSource>(std::int16_t port)>;

}  // namespace tolvane::port
