#include "tolvane/platform/qt/QtLoop.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/port/PollReadiness.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::qt {

namespace {

using port::RaiseLoopFailure;

QEvent::Type DrainEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Receives the loop's posts as Qt events, which Qt delivers in order and which wake the loop
// from any thread.
class PostTarget : public QObject {
 public:
  explicit PostTarget(std::function<void()> drain) : drain_(std::move(drain)) {}
  bool event(QEvent* event) override {
    if (event->type() != DrainEventType()) return QObject::event(event);
    drain_();
    return true;
  }

 private:
  std::function<void()> drain_;
};

}  // namespace

struct QtLoop::State {
  struct Watching {
    int fd;
    unsigned interest;
    FdHandler handler;
    // One notifier per direction, made when first asked for and disabled while not wanted.
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };

  Id lastId = 0;
  std::map<Id, Watching> watches;
  // Keyed by (due, id) so that timers due at the same moment run in the order they were set.
  std::map<std::pair<TimePoint, Id>, Handler> timers;
  std::map<Id, TimePoint> timerDue;
  int timerFd = -1;
  std::unique_ptr<QSocketNotifier> timerNotifier;
  TimePoint armedFor = TimePoint::max();

  std::mutex postedMutex;
  std::deque<Handler> posted;
  bool drainScheduled = false;  // under postedMutex
  std::unique_ptr<PostTarget> postTarget;

  // Handlers of this loop running now: more than one only if one runs a nested Qt loop.
  int depth = 0;
  // What came due while a handler ran; taken up once it returns.
  std::vector<QSocketNotifier*> paused;
  bool drainDeferred = false;
  // Notifiers unwatched while a handler ran: the one that called may be among them.
  std::vector<std::unique_ptr<QSocketNotifier>> retired;

  Id NextId() { return ++lastId; }

  template <typename Body>
  void RunHandler(Body&& body) {
    ++depth;
    struct Leave {
      State& s;
      ~Leave() {
        if (--s.depth == 0) s.Settle();
      }
    } leave{*this};
    body();
  }

  // After the outermost handler: what waited gets its turn.
  void Settle() {
    retired.clear();
    for (QSocketNotifier* notifier : std::exchange(paused, {})) notifier->setEnabled(true);
    if (std::exchange(drainDeferred, false)) ScheduleDrain();
  }

  // Level readiness makes a paused notifier fire again once enabled.
  bool PauseIfBusy(QSocketNotifier* notifier) {
    if (depth == 0) return false;
    notifier->setEnabled(false);
    paused.push_back(notifier);
    return true;
  }

  void Retire(std::unique_ptr<QSocketNotifier> notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    std::erase(paused, notifier.get());
    if (depth > 0) retired.push_back(std::move(notifier));
  }

  void UpdateNotifiers(Id id, Watching& w) {
    const auto want = [&](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                          bool wanted) {
      if (!wanted) {
        if (notifier) {
          notifier->setEnabled(false);
          std::erase(paused, notifier.get());
        }
        return;
      }
      if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(w.fd, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [this, id, raw = notifier.get()] { OnReady(id, raw); });
      } else if (std::find(paused.begin(), paused.end(), notifier.get()) == paused.end()) {
        notifier->setEnabled(true);
      }
    };
    want(w.read, QSocketNotifier::Read, (w.interest & kReadable) != 0);
    want(w.write, QSocketNotifier::Write, (w.interest & kWritable) != 0);
  }

  void OnReady(Id id, QSocketNotifier* notifier) {
    auto found = watches.find(id);
    if (found == watches.end() || PauseIfBusy(notifier)) return;
    const unsigned interest = found->second.interest;
    pollfd polled{found->second.fd, static_cast<short>(port::PollEvents(interest)), 0};
    if (::poll(&polled, 1, 0) <= 0 || polled.revents == 0) return;  // taken meanwhile
    FdHandler handler = found->second.handler;  // a copy: the handler may unwatch itself
    RunHandler([&] {
      handler(port::Readiness(static_cast<unsigned short>(polled.revents), interest));
      // A descriptor that is not open never becomes ready; dropping it keeps Qt from spinning.
      if (polled.revents & POLLNVAL) Drop(id);
    });
  }

  void Drop(Id id) {
    auto found = watches.find(id);
    if (found == watches.end()) return;
    Retire(std::move(found->second.read));
    Retire(std::move(found->second.write));
    watches.erase(found);
  }

  void Arm(TimePoint due) {
    // The clock is CLOCK_MONOTONIC. Zero would disarm the descriptor and a time before the
    // clock's epoch is refused; any time already past fires at once.
    const auto since =
        std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()),
                 std::chrono::nanoseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>((since - seconds).count());
    if (::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
      RaiseLoopFailure("timerfd_settime");
    }
    armedFor = due;
  }

  // Arms for the earliest timer when it is earlier than what is armed; a later one is found
  // when the timer fires early.
  void ArmForFirst() {
    if (!timers.empty() && timers.begin()->first.first < armedFor) {
      Arm(timers.begin()->first.first);
    }
  }

  void OnTimerFd() {
    if (PauseIfBusy(timerNotifier.get())) return;
    std::uint64_t expirations = 0;
    [[maybe_unused]] auto got = ::read(timerFd, &expirations, sizeof expirations);
    armedFor = TimePoint::max();
    // Timers due by now, earliest first; each is removed before it runs, so it may set itself
    // again, and those set meanwhile wait for the next firing.
    const auto now = Clock::now();
    while (!timers.empty() && timers.begin()->first.first <= now) {
      auto first = timers.begin();
      Handler handler = std::move(first->second);
      timerDue.erase(first->first.second);
      timers.erase(first);
      RunHandler(handler);
    }
    ArmForFirst();
  }

  void ScheduleDrain() {
    QCoreApplication::postEvent(postTarget.get(), new QEvent(DrainEventType()));
  }

  void Drain() {
    if (depth > 0) {
      drainDeferred = true;
      return;
    }
    // Only what was posted before this drain: work that posts again cannot starve the rest.
    std::size_t count = 0;
    {
      std::lock_guard lock(postedMutex);
      count = posted.size();
    }
    for (; count > 0; --count) {
      Handler handler;
      {
        std::lock_guard lock(postedMutex);
        if (posted.empty()) break;
        handler = std::move(posted.front());
        posted.pop_front();
      }
      RunHandler(handler);
    }
    std::lock_guard lock(postedMutex);
    if (posted.empty()) {
      drainScheduled = false;
    } else {
      ScheduleDrain();
    }
  }
};

QtLoop::QtLoop() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timerFd < 0) RaiseLoopFailure("timerfd_create");
  s.timerNotifier = std::make_unique<QSocketNotifier>(s.timerFd, QSocketNotifier::Read);
  QObject::connect(s.timerNotifier.get(), &QSocketNotifier::activated, s.timerNotifier.get(),
                   [&s] { s.OnTimerFd(); });
  s.postTarget = std::make_unique<PostTarget>([&s] { s.Drain(); });
}

QtLoop::~QtLoop() {
  State& s = *state_;
  s.postTarget.reset();  // its pending events go with it
  s.watches.clear();
  s.timerNotifier.reset();
  ::close(s.timerFd);
}

QtLoop::Id QtLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = state_->NextId();
  auto& w = state_->watches.emplace(id, State::Watching{fd, interest, std::move(handler), {}, {}})
                .first->second;
  state_->UpdateNotifiers(id, w);
  return id;
}

void QtLoop::ChangeWatch(Id watch, unsigned interest) {
  auto found = state_->watches.find(watch);
  if (found == state_->watches.end() || found->second.interest == interest) return;
  found->second.interest = interest;
  state_->UpdateNotifiers(watch, found->second);
}

void QtLoop::Unwatch(Id watch) {
  state_->Drop(watch);
}

QtLoop::Id QtLoop::At(TimePoint due, Handler handler) {
  const Id id = state_->NextId();
  state_->timers.emplace(std::make_pair(due, id), std::move(handler));
  state_->timerDue.emplace(id, due);
  state_->ArmForFirst();
  return id;
}

void QtLoop::Cancel(Id timer) {
  auto found = state_->timerDue.find(timer);
  if (found == state_->timerDue.end()) return;
  state_->timers.erase(std::make_pair(found->second, timer));
  state_->timerDue.erase(found);
}

void QtLoop::Post(Handler handler) {
  State& s = *state_;
  std::lock_guard lock(s.postedMutex);
  s.posted.push_back(std::move(handler));
  if (!std::exchange(s.drainScheduled, true)) s.ScheduleDrain();
}

}  // namespace tolvane::qt
