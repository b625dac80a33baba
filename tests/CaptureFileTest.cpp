// The capture file as a program meets it: frames become packets with the loop's times and their
// directions; a file that cannot be opened, a disk that fills and a disk that cannot keep up are
// each told once and stop nothing. The writer is a real thread; the loop is the fake one, whose
// clock gives the packets their times.
#include "capture/CaptureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/FakeLoop.h"
#include "support/Hex.h"
#include "support/PcapngReader.h"
#include "support/ScratchFolder.h"
#include "support/Tshark.h"

namespace tolvane::capture {
namespace {
namespace TOLVANE_TEST_FILE {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolvane::testing::Hex;
using tolvane::testing::ReadFileBytes;
using tolvane::testing::ReadPcapng;

struct CaptureFileTest : ::testing::Test {
  fake::FakeLoop loop;
  tolvane::testing::ScratchFolder folder{"capture"};
  std::vector<std::string> told;
  CaptureFile::ErrorSink Errors() {
    return [this](const std::string& what) { told.push_back(what); };
  }
  void Add(CaptureFile& file, bool transmitted, const ByteBuffer& bytes) {
    file.Add(port::Frame{transmitted, loop.Now(), bytes});
  }
  // Runs the loop until what the writer posted has been told, or the bound has passed.
  void RunUntilTold(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (told.size() < count && std::chrono::steady_clock::now() < deadline) {
      loop.WaitForPost(100ms);
      loop.RunPending();
    }
  }
};

TEST_F(CaptureFileTest, FramesBecomePacketsWithTheirTimesAndDirections) {
  const std::string path = folder.Path("run.pcapng");
  const auto before = std::chrono::system_clock::now();
  {
    CaptureFile file(loop, path, "/dev/ttyUSB0", Errors());
    Add(file, true, Hex("01 03 00 00 00 01 84 0A"));
    loop.Advance(1500us);
    Add(file, false, Hex("01 03 02 00 2A 39 9B"));
    loop.Advance(1ms);
    file.Add(port::Frame{false, loop.Now(), Hex("FF")}, Direction::kUnknown);
  }
  EXPECT_THAT(told, ::testing::IsEmpty());
  const auto file = ReadPcapng(ReadFileBytes(path));
  EXPECT_THAT(file.blockTypes, ElementsAre(0x0A0D0D0Au, 1u, 6u, 6u, 6u, 5u));
  EXPECT_EQ(file.linkType, kLinkTypeUser0);
  EXPECT_EQ(file.interfaceName, "/dev/ttyUSB0");
  EXPECT_THAT(file.application, StartsWith("tolvane "));
  ASSERT_EQ(file.packets.size(), 3u);
  EXPECT_EQ(file.packets[0].flags, 2u);
  EXPECT_EQ(file.packets[1].flags, 1u);
  EXPECT_EQ(file.packets[2].flags, std::nullopt);
  EXPECT_EQ(file.packets[1].bytes, Hex("01 03 02 00 2A 39 9B"));
  EXPECT_EQ(file.resolution, 9) << "nanoseconds";
  EXPECT_EQ(file.packets[1].time - file.packets[0].time, 1'500'000u);
  EXPECT_EQ(file.packets[2].time - file.packets[1].time, 1'000'000u);
  // The loop's clock stands at the wall clock of the file's creation.
  const auto first = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(file.packets[0].time)));
  EXPECT_LT(std::chrono::abs(first - before), 5s);
  EXPECT_EQ(file.dropped, 0u);
  // And as Wireshark reads it.
  const auto decoded = tolvane::testing::ReadWithTshark(TOLVANE_TSHARK, folder.Path("home"), path);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0].direction, "0x00000002");
  EXPECT_EQ(decoded[1].direction, "0x00000001");
  EXPECT_EQ(decoded[1].unit, "1");
  EXPECT_EQ(decoded[1].crc, "1");
}

// A poller's lines, one interface each; a frame for an interface the file does not describe is
// left out, since tshark would refuse the whole file for it.
TEST_F(CaptureFileTest, FramesGoToTheirInterfaceAndAnUndescribedOneIsLeftOut) {
  const std::string path = folder.Path("lines.pcapng");
  {
    CaptureFile file(loop, path, std::vector<std::string>{"north", "south"}, Errors());
    file.Add(port::Frame{true, loop.Now(), Hex("02 03 00 00 00 01 84 39")}, 1);
    file.Add(port::Frame{true, loop.Now(), Hex("01 03 00 00 00 01 84 0A")}, 0);
    file.Add(port::Frame{true, loop.Now(), Hex("03 03 00 00 00 01 85 E8")}, 7);
  }
  EXPECT_THAT(told, ::testing::IsEmpty());
  const auto file = ReadPcapng(ReadFileBytes(path));
  EXPECT_THAT(file.blockTypes, ElementsAre(0x0A0D0D0Au, 1u, 1u, 6u, 6u, 5u, 5u));
  ASSERT_EQ(file.packets.size(), 2u);
  EXPECT_EQ(file.packets[0].interface, 1u);
  EXPECT_EQ(file.packets[1].interface, 0u);
  const auto decoded = tolvane::testing::ReadWithTshark(TOLVANE_TSHARK, folder.Path("home"), path);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].interface, "south");
  EXPECT_EQ(decoded[0].unit, "2");
  EXPECT_EQ(decoded[1].interface, "north");
}

TEST_F(CaptureFileTest, AFileThatCannotBeOpenedIsToldOnceAndCapturesNothing) {
  {
    CaptureFile file(loop, folder.Path("no/such/folder.pcapng"), "", Errors());
    EXPECT_THAT(told, ElementsAre("cannot open: No such file or directory; nothing is captured"));
    Add(file, true, Hex("01 02"));
    loop.RunPending();
  }
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(CaptureFileTest, AFullDiskIsToldOnceAndTheCaptureStops) {
  {
    CaptureFile file(loop, "/dev/full", "", Errors());
    Add(file, true, Hex("01 02 03 04"));
    RunUntilTold(1);
    ASSERT_THAT(told, ElementsAre("cannot write: No space left on device; the file holds the "
                                  "frames before"));
    for (int i = 0; i < 100; ++i) Add(file, false, Hex("05 06"));
    loop.RunPending();
  }
  EXPECT_EQ(told.size(), 1u);
}

// A FIFO that nobody reads stands for a disk that has stopped taking writes: the writer blocks in
// write(2), the queue fills, and the frames beyond its bound are dropped without holding the loop.
TEST_F(CaptureFileTest, WhenTheDiskCannotKeepUpFramesAreDroppedAndCounted) {
  const std::string path = folder.Path("slow.pcapng");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ByteBuffer frame(256, 0x5A);
  long added = 0;
  std::optional<CaptureFile> file;
  file.emplace(loop, path, "", Errors());
  while (file->Dropped() == 0 && added < 1'000'000) {
    Add(*file, false, frame);
    ++added;
  }
  ASSERT_GT(file->Dropped(), 0u);
  for (int i = 0; i < 9; ++i) Add(*file, false, frame);
  added += 9;
  loop.RunPending();
  EXPECT_THAT(told, ElementsAre("the disk cannot keep up; frames are dropped"));
  const std::uint64_t dropped = file->Dropped();

  // The disk catches up: everything queued and the statistics block arrive.
  ByteBuffer arrived;
  std::thread drain([&] {
    ::fcntl(reader, F_SETFL, 0);
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n <= 0) break;
      arrived.insert(arrived.end(), chunk, chunk + n);
    }
  });
  file.reset();
  drain.join();
  ::close(reader);
  // The last frames may have found the writer still behind, and been dropped as well.
  ASSERT_EQ(told.size(), 2u);
  const std::uint64_t finally = std::stoull(told.back());
  EXPECT_GE(finally, dropped);
  EXPECT_EQ(told.back(), std::to_string(finally) + " frames were dropped");
  const auto read = ReadPcapng(arrived);
  EXPECT_EQ(read.wholeBytes, arrived.size());
  EXPECT_EQ(read.packets.size(), static_cast<std::size_t>(added) - finally);
  EXPECT_EQ(read.dropped, finally);
  folder.Write("caught-up.pcapng", std::string(arrived.begin(), arrived.end()));
  EXPECT_EQ(tolvane::testing::ReadWithTshark(TOLVANE_TSHARK, folder.Path("home"),
                                             folder.Path("caught-up.pcapng"))
                .size(),
            read.packets.size());
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::capture
