// Undoes PARMRK marking: 0xFF 0xFF is a data byte 0xFF, 0xFF 0x00 0x00 a break, 0xFF 0x00 c a
// character c received with a parity or framing error (c is kept: the reply check will reject
// the frame). A mark split across reads is completed by the next Feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tolvane/platform/Checked.h"

namespace tolvane::posix {

class MarkReader {
 public:
  enum class Fault { Break, BadCharacter };
  struct Result {
    ByteBuffer bytes;
    std::vector<Fault> faults;
  };
  // Appends the data bytes to `bytes` and the marks found to `faults`.
  void Feed(const std::uint8_t* data, std::size_t size, ByteBuffer& bytes,
            std::vector<Fault>& faults);
  Result Feed(const std::uint8_t* data, std::size_t size);
  void Reset() { state_ = State::Data; }

 private:
  enum class State { Data, AfterFF, AfterFF00 };
  State state_ = State::Data;
};

}  // namespace tolvane::posix
