/*
 * Separates line data from in-band marks with a three-state machine, one byte at a time. The Feed
 * that takes output buffers does the work and the other wraps it with a fresh Result; both advance
 * the same state, so chunks must be fed in the order they were received.
 */
#include "platform/posix/serial/MarkReader.h"

#include <algorithm>

namespace tolvane::posix {

void MarkReader::Feed(const std::uint8_t* data, std::size_t size, ByteBuffer& bytes,
                      std::vector<Fault>& faults) {
  // Growing to at least double the capacity keeps a run of small reads into one buffer from
  // reallocating on each call.
  if (bytes.capacity() < bytes.size() + size) {
    bytes.reserve(std::max(bytes.size() + size, 2 * bytes.capacity()));
  }
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    switch (state_) {
      case State::Data:
        if (byte == 0xFF) {
          state_ = State::AfterFF;
        } else {
          bytes.push_back(byte);
        }
        break;
      case State::AfterFF:
        if (byte == 0x00) {
          state_ = State::AfterFF00;
        } else {
          // 0xFF 0xFF is a real 0xFF; anything else cannot come from the kernel, so keep both.
          bytes.push_back(0xFF);
          if (byte != 0xFF) bytes.push_back(byte);
          state_ = State::Data;
        }
        break;
      // FF 00 41 gives a BadCharacter and the data byte 41; FF 00 00 gives a Break and no data.
      case State::AfterFF00:
        if (byte == 0x00) {
          faults.push_back(Fault::Break);
        } else {
          faults.push_back(Fault::BadCharacter);
          bytes.push_back(byte);
        }
        state_ = State::Data;
        break;
    }
  }
}

MarkReader::Result MarkReader::Feed(const std::uint8_t* data, std::size_t size) {
  Result result;
  Feed(data, size, result.bytes, result.faults);
  return result;
}

}  // namespace tolvane::posix
