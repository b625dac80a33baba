// The termios device as a byte source: opened non-blocking and exclusive (an advisory lock for
// programs that lock, TIOCEXCL for those that do not), any rate through termios2, low latency,
// input and output flushed at opening; line errors sorted from the PARMRK marks and, where the
// driver keeps them, its error counters. The spec's options: the driver's RS-485 mode, set at
// opening (a driver that refuses it fails the opening) and put back as it was at closing, and the
// output gap. Every system call goes through the Syscalls seam.
//
// Opened to listen only, it takes nothing from the line's owners: read-only, no lock, no
// TIOCEXCL (nor TIOCNXCL at closing, which would clear an owner's mark), no RS-485 mode, and RTS
// dropped at once, as the kernel raises it at opening and an adapter may key its driver on it.
#pragma once

#include <linux/serial.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/Stream.h"
#include "platform/posix/Syscalls.h"
#include "platform/posix/serial/MarkReader.h"
#include "platform/posix/serial/Termios2.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/port/PortSpec.h"

namespace tolvane::posix {

class DeviceSource final : public port::ByteSource {
 public:
  enum class Access { kOwn, kListen };

  // `spec` is of Kind::Device.
  DeviceSource(port::PortSpec spec, Syscalls& calls, Access access = Access::kOwn)
      : spec_(std::move(spec)), path_(spec_.path), calls_(calls), access_(access) {}
  ~DeviceSource() override { Close(); }
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  // Opens at once; never returns kComingUp.
  int Open(const std::string& settingsText, const port::LineSettings& settings, EventLoop& loop,
           LineUp up) override;
  void Apply(const std::string& settingsText, const port::LineSettings& settings) override;
  void Close() noexcept override;
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override;
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override;
  std::string Name() const override { return path_; }
  // The spec's gap: by default the frame gap of the rate, as a tty has line time.
  std::optional<std::chrono::microseconds> OutputGap() const override { return spec_.gap; }

 private:
  void SetRs485(int fd);
  // Data bytes go to data; the marks of breaks and bad characters become line events.
  void SplitMarks(const std::uint8_t* chunk, std::size_t size, ByteBuffer& data,
                  std::vector<std::int16_t>& events);

  port::PortSpec spec_;
  std::string path_;
  Syscalls& calls_;
  Access access_;
  Stream stream_;  // of the opening
  port::Parity parity_ = port::Parity::None;
  MarkReader marks_;
  std::vector<MarkReader::Fault> faults_;  // of one read, kept to save allocations
  std::optional<LineCounters> counters_;
  std::optional<serial_rs485> rs485Before_;  // the driver's own, while ours is set
};

}  // namespace tolvane::posix
