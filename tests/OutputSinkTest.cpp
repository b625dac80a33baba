#include "poll/OutputSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake/FakeLoop.h"

namespace tolvane::poll {
namespace {
namespace TOLVANE_TEST_FILE {

// A stream that takes `room` bytes at a time, then is full until the test makes room.
class ScriptedStream : public ByteStream {
 public:
  struct Shared {
    std::string written;
    std::size_t room = 1 << 20;
    Result::State next = Result::State::kOk;
    int writes = 0;
    std::function<void()> ready;
  };
  explicit ScriptedStream(Shared& shared) : s_(shared) {}
  Result Write(std::string_view bytes) override {
    ++s_.writes;
    Result result;
    result.state = s_.next;
    if (s_.next != Result::State::kOk) {
      result.error = "No space left on device";
      return result;
    }
    result.written = std::min(bytes.size(), s_.room);
    s_.room -= result.written;
    s_.written.append(bytes.substr(0, result.written));
    return result;
  }
  void WhenWritable(std::function<void()> ready) override { s_.ready = std::move(ready); }

 private:
  Shared& s_;
};

struct Rig {
  fake::FakeLoop loop;
  ScriptedStream::Shared stream;
  std::vector<std::string> said;
  int closed = 0;
  Line line;
  Device device;
  Point point;
  Rig() {
    line.name = "l";
    device.name = "d";
    point.name = "p";
  }
  std::unique_ptr<OutputSink> Sink(OutputSink::Options options) {
    return std::make_unique<OutputSink>(
        loop, std::make_unique<ScriptedStream>(stream), options,
        [this](const std::string& text) { said.push_back(text); }, [this] { ++closed; });
  }
  Record Value(std::int64_t v) const {
    return {WallTime{}, ValueRecord{&line, &device, &point, v}};
  }
  Record State() const { return {WallTime{}, StateRecord{&line, &device, true}}; }
};

TEST(OutputSink, WritesInBatchesAndNeverInsideTake) {
  Rig rig;
  auto sink = rig.Sink({.format = OutputFormat::kCsv, .csvHeader = true});
  sink->Take(rig.Value(1));
  sink->Take(rig.State());  // not a csv record
  rig.loop.Advance(std::chrono::milliseconds(4));
  sink->Take(rig.Value(2));
  EXPECT_EQ(rig.stream.writes, 0);
  rig.loop.Advance(std::chrono::milliseconds(1));  // 5 ms after the first
  EXPECT_EQ(rig.stream.writes, 1);
  EXPECT_EQ(rig.stream.written,
            "t,line,device,point,value\n"
            "1970-01-01T00:00:00.000Z,l,d,p,1\n"
            "1970-01-01T00:00:00.000Z,l,d,p,2\n");
  EXPECT_TRUE(sink->Idle());

  // 64 KiB waiting go at once.
  for (int i = 0; i < 2000; ++i) sink->Take(rig.Value(i));
  rig.loop.RunPending();
  EXPECT_EQ(rig.stream.writes, 2);
}

// On a line always busy, the batch goes with the turn of a record made in its last fifth, and its
// timer (a wake-up of the loop's own) does not fire.
TEST(OutputSink, AStreamOfRecordsWritesItsBatchWithoutTheTimer) {
  Rig rig;
  auto sink = rig.Sink({.format = OutputFormat::kCsv});
  const auto at = [&](int ms) {
    Record record = rig.Value(ms);
    record.t = WallTime{} + std::chrono::milliseconds(ms);
    return record;
  };
  for (int ms = 0; ms < 4; ++ms) {
    sink->Take(at(ms));
    rig.loop.Advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rig.stream.writes, 0);
  sink->Take(at(4));  // in the last fifth of 5 ms
  EXPECT_EQ(rig.stream.writes, 0);
  rig.loop.RunPending();
  EXPECT_EQ(rig.stream.writes, 1);
  EXPECT_EQ(std::count(rig.stream.written.begin(), rig.stream.written.end(), '\n'), 5);
  EXPECT_FALSE(rig.loop.NextDue().has_value());

  // A record alone still goes by the timer, 5 ms after it was made.
  sink->Take(at(100));
  rig.loop.Advance(std::chrono::milliseconds(4));
  EXPECT_EQ(rig.stream.writes, 1);
  rig.loop.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.stream.writes, 2);
}

TEST(OutputSink, ASlowReaderKeepsUpToTheBoundThenDropsCountsAndSaysSoOnce) {
  Rig rig;
  rig.stream.room = 10;
  auto sink = rig.Sink({.format = OutputFormat::kCsv, .bound = 100, .batch = {}});
  for (int i = 0; i < 10; ++i) sink->Take(rig.Value(i));  // 33 bytes each
  rig.loop.RunPending();
  EXPECT_EQ(rig.stream.written.size(), 10u);
  EXPECT_EQ(sink->Dropped(), 7);  // three fit the bound
  EXPECT_THAT(rig.said, ::testing::ElementsAre(::testing::HasSubstr("does not keep up")));
  ASSERT_TRUE(rig.stream.ready);
  EXPECT_FALSE(sink->Idle());

  rig.stream.room = 1000;
  std::exchange(rig.stream.ready, {})();
  EXPECT_TRUE(sink->Idle());
  EXPECT_EQ(rig.stream.written.size(), 99u);
  for (int i = 0; i < 10; ++i) sink->Take(rig.Value(i));
  rig.loop.RunPending();
  EXPECT_EQ(sink->Dropped(), 7 + 7);
  EXPECT_EQ(rig.said.size(), 1u);  // said once
}

TEST(OutputSink, AFailingStreamLosesWhatWaitedButIsTriedAgainLater) {
  Rig rig;
  auto sink = rig.Sink({.format = OutputFormat::kJsonl, .batch = {}});
  rig.stream.next = ByteStream::Result::State::kFailed;
  sink->Take(rig.Value(1));
  sink->Take(rig.Value(2));
  rig.loop.RunPending();
  EXPECT_EQ(sink->Dropped(), 2);
  sink->Take(rig.Value(3));
  rig.loop.RunPending();
  EXPECT_EQ(sink->Dropped(), 3);
  EXPECT_THAT(rig.said, ::testing::ElementsAre(
                            "cannot write the output: No space left on device; records are "
                            "dropped while it fails"));
  rig.stream.next = ByteStream::Result::State::kOk;
  sink->Take(rig.Value(4));
  rig.loop.RunPending();
  EXPECT_THAT(rig.stream.written, ::testing::HasSubstr("\"value\":4"));
  EXPECT_EQ(sink->Dropped(), 3);
}

TEST(OutputSink, AReaderThatWentAwayEndsTheSinkOnce) {
  Rig rig;
  auto sink = rig.Sink({.select = OutputSink::Select::kAllButValues, .batch = {}});
  rig.stream.next = ByteStream::Result::State::kClosed;
  sink->Take(rig.Value(1));  // not selected
  rig.loop.RunPending();
  EXPECT_EQ(rig.stream.writes, 0);
  sink->Take(rig.State());
  rig.loop.RunPending();
  sink->Take(rig.State());
  rig.loop.RunPending();
  EXPECT_EQ(rig.closed, 1);
  EXPECT_EQ(rig.stream.writes, 1);
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::poll
