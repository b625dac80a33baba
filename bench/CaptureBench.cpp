// In-process cost of capturing a round trip of the gapless benchmark (a 25-byte reply of ten
// registers, an 8-byte query), in its two parts. On the loop's thread: the port core gathering
// the reply into a frame, the query ending it, the capture file laying both out as pcapng blocks
// (for a writer on /dev/null, so the disk takes no part). On the writer's thread: writing those
// blocks to a file, 1000 round trips a write, as the writer does on a busy line. Each round trip
// on the loop reads its clock once, as the port does for every read whether it captures or not:
// the figure holds that read too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "capture/CaptureFile.h"
#include "platform/port/FrameGathering.h"
#include "tolvane/platform/port/LineSettings.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane {
namespace {

constexpr long kRoundTripsAWrite = 1000;

ByteBuffer Pattern(std::size_t size) {
  ByteBuffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

void BM_CaptureOnTheLoop(benchmark::State& state) {
  posix::EpollLoop loop;
  capture::CaptureFile file(loop, "/dev/null", "bench", {});
  port::FrameGathering frames(loop);
  frames.Sink(file.Sink());
  const ByteBuffer reply = Pattern(25);
  const ByteBuffer query = Pattern(8);
  const auto gap = port::FrameGap(256000);
  for (auto _ : state) {
    frames.Received(loop.Now(), reply, gap);
    frames.Transmitted(query);
  }
  state.counters["dropped"] = static_cast<double>(file.Dropped());
}
BENCHMARK(BM_CaptureOnTheLoop);

void BM_CaptureWriter(benchmark::State& state) {
  ByteBuffer blocks;
  for (long i = 0; i < kRoundTripsAWrite; ++i) {
    capture::AppendPacket(blocks, 0, 0, capture::Direction::kInbound, Pattern(25));
    capture::AppendPacket(blocks, 0, 0, capture::Direction::kOutbound, Pattern(8));
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tolvane-capture-bench-" + std::to_string(::getpid()) + ".pcapng"))
                               .string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  long written = 0;
  for (auto _ : state) {
    if (::write(fd, blocks.data(), blocks.size()) != static_cast<ssize_t>(blocks.size())) {
      state.SkipWithError("the write failed");
      break;
    }
    // A file of its own size keeps the disk out: the page cache takes every write.
    if (++written % 512 == 0) {
      state.PauseTiming();
      ::ftruncate(fd, 0);
      ::lseek(fd, 0, SEEK_SET);
      state.ResumeTiming();
    }
  }
  ::close(fd);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kRoundTripsAWrite);
}
BENCHMARK(BM_CaptureWriter);

}  // namespace
}  // namespace tolvane
