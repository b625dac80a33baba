// Records written as text to a stream that may be slow (a pipe to a consumer that lags, a full
// disk), without ever holding up the loop: text waits in a buffer of bounded size and is written
// as the stream takes it, in batches (at most `batch` after the first record waits, with a record
// made in the batch's last fifth, at once when 64 KiB wait), never from inside Take; past the
// bound, records are dropped and counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "poll/Record.h"
#include "poll/RecordFormat.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::poll {

// A byte stream that never blocks: standard output, an appended file.
class ByteStream {
 public:
  struct Result {
    enum class State {
      kOk,      // took `written` bytes (perhaps fewer than given: it is full for now)
      kFailed,  // cannot write for now (`error` says why); worth trying again with later output
      kClosed,  // the reader has gone for good (a pipe's far end closed)
    };
    State state = State::kOk;
    std::size_t written = 0;
    std::string error;
  };

  virtual ~ByteStream() = default;
  virtual Result Write(std::string_view bytes) = 0;
  // `ready` runs from the loop once the stream can take more after a short write; one at a time,
  // dropped once run. An empty handler cancels.
  virtual void WhenWritable(std::function<void()> ready) = 0;
};

class OutputSink : public RecordSink {
 public:
  // Which records the sink writes.
  enum class Select { kAll, kAllButValues };
  struct Options {
    OutputFormat format = OutputFormat::kJsonl;
    Select select = Select::kAll;
    bool csvHeader = false;  // begin with csv's header line
    std::size_t bound = 8 << 20;
    std::chrono::milliseconds batch{5};
    // The config the records come from: its points' names are then made once, not for every
    // value. It outlives the sink.
    const Config* config = nullptr;
  };
  // `say` gets what the user should hear once: output dropped, a stream that failed.
  // `closed` runs once, when the reader has gone.
  OutputSink(EventLoop& loop, std::unique_ptr<ByteStream> stream, Options options,
             std::function<void(const std::string&)> say, std::function<void()> closed);
  ~OutputSink() override;
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void Take(const Record& record) override;

  // Records dropped so far: past the bound, or lost to a failing stream.
  long Dropped() const { return dropped_; }
  // Nothing waits to be written.
  bool Idle() const { return pending_.empty(); }

 private:
  void Append(std::string_view text, long records);
  void Drop(long records);
  // `made`: the time of the record just added, if it was one.
  void Schedule(const WallTime* made);
  void Flush();

  EventLoop& loop_;
  std::unique_ptr<ByteStream> stream_;
  Options options_;
  std::function<void(const std::string&)> say_;
  std::function<void()> closed_;
  std::optional<PointNames> names_;
  std::string pending_;
  long dropped_ = 0;
  bool saidDropped_ = false;
  std::string lastFailure_;
  bool flushPosted_ = false;
  EventLoop::Id batchTimer_ = 0;
  std::optional<WallTime> batchFrom_;  // the time of the batch's first record
  bool waitingWritable_ = false;
  bool gone_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::poll
