// The termios device as a byte source: opened non-blocking and exclusive (an advisory lock for
// programs that lock, TIOCEXCL for those that do not), any rate through termios2, low latency,
// input and output flushed at opening; line errors sorted from the PARMRK marks and, where the
// driver keeps them, its error counters. Every system call goes through the Syscalls seam.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/MarkReader.h"
#include "platform/posix/Syscalls.h"
#include "platform/posix/Termios2.h"
#include "tolvane/platform/port/ByteSource.h"
#include "tolvane/platform/posix/PortMap.h"

namespace tolvane::posix {

class DeviceSource final : public port::ByteSource {
 public:
  DeviceSource(std::string path, Syscalls& calls) : path_(std::move(path)), calls_(calls) {}
  ~DeviceSource() override { Close(); }
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  int Open(const std::string& settingsText, const port::LineSettings& settings) override;
  void Apply(const std::string& settingsText, const port::LineSettings& settings) override;
  void Close() noexcept override;
  port::Link Read(ByteBuffer& data, std::vector<std::int16_t>& events, bool toEnd) override;
  std::optional<std::size_t> Write(const std::uint8_t* bytes, std::size_t size) override;
  std::string Name() const override { return path_; }
  // The frame gap of the rate: a tty has line time.
  std::optional<std::chrono::microseconds> OutputGap() const override { return std::nullopt; }

 private:
  void Sort(const std::uint8_t* chunk, std::size_t size, ByteBuffer& data,
            std::vector<std::int16_t>& events);

  std::string path_;
  Syscalls& calls_;
  int fd_ = -1;
  port::Parity parity_ = port::Parity::None;
  MarkReader marks_;
  std::vector<MarkReader::Fault> faults_;  // of one read, kept to save allocations
  std::optional<LineCounters> counters_;
};

// The sources of a port map: a mapped port opens its path, any other N /dev/ttyS<N-1>.
port::SourceFactory DeviceSources(PortMap ports, Syscalls& calls = RealSyscalls());

}  // namespace tolvane::posix
