// A deterministic message loop for tests: a queue of posted notifications and a manual clock in
// milliseconds. Nothing runs until the test calls RunPending() or Advance(), so no handler of a
// component ever starts from inside a call into that component or while another handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tolvane::fake {

class FakeLoop {
 public:
  using Handler = std::function<void()>;
  using Id = std::uint64_t;  // 0 is never a valid id

  // Queues handler for the next RunPending().
  void Post(Handler handler);
  // Runs handler once the clock reaches dueMs (at once on the next run if it already has).
  Id At(std::int64_t dueMs, Handler handler);
  // Forgets a timer that has not run yet; unknown ids are ignored.
  void Cancel(Id timer);

  std::int64_t Now() const { return now_; }

  // Runs every posted handler, including those posted meanwhile, in posting order. Returns
  // whether anything ran.
  bool RunPending();
  // Moves the clock forward by ms: every timer that falls due runs at its due time, earliest
  // first (ties in the order they were set), each followed by everything posted meanwhile.
  void Advance(std::int64_t ms);

 private:
  // Keyed by (due time, sequence) so that the first entry is always the next one to run.
  std::map<std::pair<std::int64_t, Id>, Handler> timers_;
  std::map<Id, Handler> posted_;  // by sequence, i.e. posting order
  std::map<Id, std::int64_t> timerDue_;
  std::int64_t now_ = 0;
  Id nextId_ = 1;
};

}  // namespace tolvane::fake
