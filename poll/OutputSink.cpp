#include "poll/OutputSink.h"

#include <algorithm>

namespace tolvane::poll {

OutputSink::OutputSink(EventLoop& loop, std::unique_ptr<ByteStream> stream, Options options,
                       std::function<void(const std::string&)> say, std::function<void()> closed)
    : loop_(loop),
      stream_(std::move(stream)),
      options_(options),
      say_(std::move(say)),
      closed_(std::move(closed)) {
  if (options_.config && options_.select == Select::kAll) {
    names_.emplace(*options_.config, options_.format);
  }
  if (options_.csvHeader && options_.format == OutputFormat::kCsv) Append(kCsvHeader, 0);
}

OutputSink::~OutputSink() {
  *alive_ = false;
  if (batchTimer_ != 0) loop_.Cancel(batchTimer_);
  stream_->WhenWritable({});
}

void OutputSink::Take(const Record& record) {
  if (gone_) return;
  const bool isValue = std::holds_alternative<ValueRecord>(record.body);
  if (options_.select == Select::kAllButValues && isValue) return;
  // Formatted where it waits, and taken back if it does not fit: no copy a record.
  const std::size_t before = pending_.size();
  if (names_) {
    AppendRecord(pending_, record, options_.format, *names_);
  } else {
    AppendRecord(pending_, record, options_.format);
  }
  if (pending_.size() == before) return;
  if (pending_.size() > options_.bound) {
    pending_.resize(before);
    Drop(1);
    return;
  }
  Schedule(&record.t);
}

void OutputSink::Append(std::string_view text, long records) {
  if (pending_.size() + text.size() > options_.bound) {
    Drop(records);
    return;
  }
  pending_.append(text);
  Schedule(nullptr);
}

void OutputSink::Drop(long records) {
  dropped_ += records;
  if (saidDropped_) return;
  saidDropped_ = true;
  say_("the output does not keep up: more than " + std::to_string(options_.bound) +
       " bytes wait, so records are dropped from now on while it lags (the stats count them)");
}

// A write a batch, not a write a record: at a few thousand records a second, the system call was
// most of what the output cost.
constexpr std::size_t kFullBatch = 64 << 10;

void OutputSink::Schedule(const WallTime* made) {
  if (flushPosted_ || waitingWritable_) return;
  if (pending_.size() < kFullBatch && options_.batch.count() > 0) {
    if (batchTimer_ == 0) {
      batchTimer_ = loop_.After(options_.batch, [this] {
        batchTimer_ = 0;
        Flush();
      });
      batchFrom_.reset();
    }
    if (made && !batchFrom_) batchFrom_ = *made;
    // Under a steady stream the batch goes in the turn of a record made in its last fifth, a turn
    // the loop runs anyway: the timer, a wake-up of its own every batch, then seldom fires (on a
    // line always busy those wake-ups cost more than the records).
    const auto lastFifth =
        std::chrono::duration_cast<std::chrono::microseconds>(options_.batch) * 4 / 5;
    if (!made || *made - *batchFrom_ < lastFifth) return;
  }
  if (batchTimer_ != 0) loop_.Cancel(batchTimer_);
  batchTimer_ = 0;
  flushPosted_ = true;
  loop_.Post([this, alive = alive_] {
    if (!*alive) return;
    flushPosted_ = false;
    Flush();
  });
}

void OutputSink::Flush() {
  if (pending_.empty() || gone_) return;
  const ByteStream::Result result = stream_->Write(pending_);
  using State = ByteStream::Result::State;
  if (result.state == State::kClosed) {
    gone_ = true;
    pending_.clear();
    if (closed_) closed_();
    return;
  }
  if (result.state == State::kFailed) {
    // What waits is lost; later output tries the stream again, so a disk that frees up recovers.
    // Every record ends with a newline.
    dropped_ += static_cast<long>(std::count(pending_.begin(), pending_.end(), '\n'));
    pending_.clear();
    if (result.error != lastFailure_) {
      lastFailure_ = result.error;
      say_("cannot write the output: " + result.error + "; records are dropped while it fails");
    }
    return;
  }
  lastFailure_.clear();
  pending_.erase(0, result.written);
  if (pending_.empty()) return;
  waitingWritable_ = true;
  stream_->WhenWritable([this] {
    waitingWritable_ = false;
    Flush();
  });
}

}  // namespace tolvane::poll
