// The descriptor stream that the device, the TCP connection and the simulator read and write
// through, on a pty and on a socket pair, under the faults the system-call seam injects:
// interrupted and would-block calls, short writes, the far end closing, hanging up or failing.
#include "platform/posix/Stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/FaultySyscalls.h"
#include "support/Hex.h"
#include "support/Pty.h"

namespace tolvane::posix {
namespace {
namespace TOLVANE_TEST_FILE {

using testing::FaultySyscalls;
using testing::Hex;
using Call = FaultySyscalls::Call;
using End = Stream::End;

// One stream of each kind, with the far end the test plays.
class StreamTest : public ::testing::TestWithParam<Stream::Kind> {
 protected:
  StreamTest() {
    if (GetParam() == Stream::Kind::Socket) {
      int ends[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
      near_ = ends[0];
      far_ = ends[1];
    } else {
      near_ = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      far_ = pty_.MasterFd();
    }
    stream = Stream(calls, near_, GetParam());
  }
  ~StreamTest() override {
    ::close(near_);
    if (GetParam() == Stream::Kind::Socket && far_ >= 0) ::close(far_);
  }

  void FarWrites(const ByteBuffer& bytes) {
    ASSERT_EQ(::write(far_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ByteBuffer FarReads(std::size_t count) {
    if (GetParam() == Stream::Kind::Terminal) return pty_.Read(count);
    ByteBuffer got(count);
    const ssize_t n = ::read(far_, got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }
  // The far end goes: a socket's peer closes, a pty's master hangs up.
  void FarGoes() {
    if (GetParam() == Stream::Kind::Terminal) {
      pty_.CloseMaster();
    } else {
      ::close(far_);
    }
    far_ = -1;
  }
  // Reads what is there, joined.
  Stream::Result ReadAll(ByteBuffer& into, bool toEnd = false,
                         std::size_t limit = port::kReadLimit) {
    return stream.Read(
        toEnd,
        [&into](const std::uint8_t* chunk, std::size_t size) {
          into.insert(into.end(), chunk, chunk + size);
        },
        limit);
  }

  testing::Pty pty_;
  int near_ = -1;
  int far_ = -1;
  FaultySyscalls calls;
  Stream stream;
};

TEST_P(StreamTest, InterruptedAndWouldBlockReadsLoseNothing) {
  ByteBuffer got;
  Stream::Result read = ReadAll(got);
  EXPECT_EQ(read.end, End::Open);  // nothing there yet: an answer, not an end
  EXPECT_EQ(read.bytes, 0u);

  FarWrites(Hex("01 02 03"));
  calls.FailNext(Call::Read, EINTR);
  const int before = calls.reads;
  read = ReadAll(got);
  EXPECT_EQ(read.end, End::Open);
  EXPECT_EQ(got, Hex("01 02 03"));
  EXPECT_EQ(calls.reads - before, 2);  // the interrupted read, then the short one that ends it

  FarWrites(Hex("04"));
  calls.FailNext(Call::Read, EAGAIN);
  EXPECT_EQ(ReadAll(got).bytes, 0u);  // the byte waits for the next readiness
  EXPECT_EQ(ReadAll(got).bytes, 1u);
  EXPECT_EQ(got, Hex("01 02 03 04"));
}

// A read holds the loop for a bounded amount unless it is to read to the end (after a hang-up).
TEST_P(StreamTest, AReadStopsAtItsLimitUnlessItReadsToTheEnd) {
  ByteBuffer sent(2 * Stream::kChunk + 5);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i % 251);
  FarWrites(sent);
  ByteBuffer got;
  const std::size_t first = ReadAll(got, false, Stream::kChunk).bytes;
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, Stream::kChunk);
  // A socket pair hands over full chunks; a pty may cut one short, which ends a read as well.
  if (GetParam() == Stream::Kind::Socket) {
    EXPECT_EQ(first, Stream::kChunk);
  }
  EXPECT_EQ(ReadAll(got, true, 1).bytes, sent.size() - first);
  EXPECT_EQ(got, sent);
}

TEST_P(StreamTest, TheFarEndGoingEndsTheReadAfterWhatItLeft) {
  FarWrites(Hex("0A 0B"));
  ByteBuffer got;
  EXPECT_EQ(ReadAll(got).end, End::Open);
  FarGoes();
  const Stream::Result read = ReadAll(got, true);
  // A socket's peer closing is the end of the stream; a pty hung up reads as its end or as EIO,
  // by the kernel.
  if (GetParam() == Stream::Kind::Socket) {
    EXPECT_EQ(read.end, End::Closed);
  }
  EXPECT_TRUE(read.Gone());
  EXPECT_EQ(got, Hex("0A 0B"));

  calls.FailNext(Call::Read, ECONNRESET);
  const Stream::Result failed = ReadAll(got);
  EXPECT_EQ(failed.end, End::Failed);
  EXPECT_EQ(failed.error, ECONNRESET);
}

TEST_P(StreamTest, WritesAreRetriedWhenInterruptedAndTellWhatWasTaken) {
  const Call writes = GetParam() == Stream::Kind::Socket ? Call::Send : Call::Write;
  const ByteBuffer frame = Hex("01 03 00 00 00 0A C5 CD");
  calls.FailNext(writes, EINTR);
  Stream::Result written = stream.Write(frame.data(), frame.size());
  EXPECT_EQ(written.end, End::Open);
  EXPECT_EQ(written.bytes, frame.size());
  EXPECT_EQ(FarReads(frame.size()), frame);

  calls.FailNext(writes, EAGAIN);
  written = stream.Write(frame.data(), frame.size());
  EXPECT_EQ(written.end, End::Open);
  EXPECT_EQ(written.bytes, 0u);

  calls.WriteLimit(3);
  EXPECT_EQ(stream.Write(frame.data(), frame.size()).bytes, 3u);
  EXPECT_EQ(FarReads(3), Hex("01 03 00"));

  calls.FailNext(writes, EIO);
  written = stream.Write(frame.data(), frame.size());
  EXPECT_EQ(written.end, End::Failed);
  EXPECT_EQ(written.error, EIO);
}

// The program would die here by SIGPIPE if the socket were written with write(2).
TEST_P(StreamTest, AWriteToAFarEndThatHasGoneFailsWithoutASignal) {
  FarGoes();
  const ByteBuffer frame = Hex("01 06 00 01 00 03");
  const Stream::Result written = stream.Write(frame.data(), frame.size());
  EXPECT_EQ(written.end, End::Failed);
  EXPECT_EQ(written.error, GetParam() == Stream::Kind::Socket ? EPIPE : EIO);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest,
                         ::testing::Values(Stream::Kind::Terminal, Stream::Kind::Socket),
                         [](const auto& info) {
                           return std::string(info.param == Stream::Kind::Socket ? "Socket"
                                                                                 : "Terminal");
                         });

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::posix
