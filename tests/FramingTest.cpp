// Where one frame ends inside a burst that holds several: the codec's lengths, confirmed by CRC.
#include "capture/Framing.h"

#include <gtest/gtest.h>

#include <string>

#include "slave/Slave.h"
#include "support/Hex.h"

namespace tolvane::capture {
namespace {
namespace TOLVANE_TEST_FILE {

using tolvane::testing::Hex;

// Takes the frame without its CRC and appends a correct one, so the cases below can be read as
// plain Modbus fields.
ByteBuffer Framed(const std::string& hex) {
  ByteBuffer frame = Hex(hex);
  slave::AppendCrc(frame);
  return frame;
}

ByteBuffer Joined(std::initializer_list<ByteBuffer> frames) {
  ByteBuffer all;
  for (const ByteBuffer& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// Works on its own copy, so the caller's frame stays good. Only a CRC bit flips, which leaves the
// fields that tell the length intact. The frame must not be empty.
ByteBuffer Damaged(ByteBuffer frame) {
  frame.back() ^= 0x01;
  return frame;
}

TEST(Framing, TheFirstFrameOfABurstEndsWhereItsLengthAndCrcSay) {
  const ByteBuffer request = Framed("11 03 00 6B 00 03");
  const ByteBuffer reply = Framed("11 03 06 02 2B 00 00 00 64");
  const ByteBuffer exception = Framed("11 83 02");
  const ByteBuffer write = Framed("11 10 00 01 00 02 04 00 0A 01 02");
  const ByteBuffer unknown = Framed("11 2B 0E 01 00");  // a layout the codec does not know
  struct Case {
    const char* name;
    ByteBuffer burst;
    // Equals the size of the whole burst where no split is expected.
    std::size_t first;
  };
  // The damaged 11-byte reply is still cut off at 11, though its own CRC fails, because a good
  // request follows. After the unknown 7-byte frame no boundary is assumed, so all 15 bytes count
  // as one.
  const Case cases[] = {
      {"a request alone", request, request.size()},
      {"a request and its reply", Joined({request, reply}), request.size()},
      {"a reply and the next request", Joined({reply, request}), reply.size()},
      {"an exception reply and a request", Joined({exception, request}), exception.size()},
      {"a block write and its reply", Joined({write, Framed("11 10 00 01 00 02")}), write.size()},
      {"a damaged reply before a request", Joined({Damaged(reply), request}), reply.size()},
      {"a damaged frame alone stays whole", Damaged(reply), reply.size()},
      {"noise stays whole", Hex("00 FF 13 37 42"), 5},
      {"unknown layouts are not guessed", Joined({unknown, request}), unknown.size() + 8},
      {"too short to tell", Hex("11 03"), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstFrameLength(c.burst), c.first) << c.name;
  }
}

TEST(Framing, CrcGoodNeedsAWholeFrame) {
  EXPECT_TRUE(CrcGood(Framed("11 83 02")));
  EXPECT_FALSE(CrcGood(Damaged(Framed("11 83 02"))));
  // The CRC starts at FFFF, so over zero bytes these two would match; the length has to be checked
  // as well.
  EXPECT_FALSE(CrcGood(Hex("FF FF")));
  EXPECT_FALSE(CrcGood({}));
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::capture
