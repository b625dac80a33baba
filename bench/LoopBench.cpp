// In-process cost of the epoll loop's own bookkeeping, per handler: posted work, timers set and
// run or cancelled, and watches told that their descriptor is ready. Each iteration is one turn
// of 64 handlers, so the turn's one wait is shared out and what is left is the loop's part.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane {
namespace {

constexpr int kPerTurn = 64;
constexpr auto kNoWait = std::chrono::nanoseconds::zero();

// Posted from a handler, as replies post their events: the loop's own thread wakes nobody.
void BM_LoopPosted(benchmark::State& state) {
  posix::EpollLoop loop;
  long ran = 0;
  for (auto _ : state) {
    loop.Post([&] {
      for (int i = 1; i < kPerTurn; ++i) loop.Post([&ran] { ++ran; });
    });
    loop.RunOnce(kNoWait);
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * kPerTurn);
}
BENCHMARK(BM_LoopPosted);

void BM_LoopTimersRun(benchmark::State& state) {
  posix::EpollLoop loop;
  long ran = 0;
  for (auto _ : state) {
    const auto due = loop.Now();
    for (int i = 0; i < kPerTurn; ++i) loop.At(due, [&ran] { ++ran; });
    loop.RunOnce(kNoWait);
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * kPerTurn);
}
BENCHMARK(BM_LoopTimersRun);

// What a reply timer mostly does: it is set, and the reply comes first.
void BM_LoopTimersCancelled(benchmark::State& state) {
  posix::EpollLoop loop;
  std::vector<EventLoop::Id> ids(kPerTurn);
  for (auto _ : state) {
    const auto due = loop.Now() + std::chrono::seconds(1);
    for (auto& id : ids) id = loop.At(due, [] {});
    for (const auto id : ids) loop.Cancel(id);
  }
  state.SetItemsProcessed(state.iterations() * kPerTurn);
}
BENCHMARK(BM_LoopTimersCancelled);

void BM_LoopWatchesTold(benchmark::State& state) {
  std::vector<int> ends;
  for (int i = 0; i < kPerTurn; ++i) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      state.SkipWithError("socketpair failed");
      return;
    }
    ends.insert(ends.end(), {pair[0], pair[1]});
  }
  {
    posix::EpollLoop loop;
    long told = 0;
    // Writable all along: every turn tells every watch.
    for (int i = 0; i < kPerTurn; ++i) {
      loop.Watch(ends[static_cast<std::size_t>(2 * i)], EventLoop::kWritable,
                 [&told](unsigned) { ++told; });
    }
    loop.RunOnce(kNoWait);
    for (auto _ : state) loop.RunOnce(kNoWait);
    benchmark::DoNotOptimize(told);
    state.SetItemsProcessed(state.iterations() * kPerTurn);
  }
  for (const int fd : ends) ::close(fd);
}
BENCHMARK(BM_LoopWatchesTold);

}  // namespace
}  // namespace tolvane
