#include "tolvane/platform/qt/QtLoop.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loop/LoopCore.h"
#include "platform/loop/PollReadiness.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::qt {

namespace {

using loop::RaiseLoopFailure;

std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

QEvent::Type DrainEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

struct QtLoop::State {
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

  // One notifier per direction, made when first asked for and disabled while not wanted.
  struct Notifiers {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
  };

  loop::LoopCore core;
  std::unordered_map<Id, Notifiers> notifiers;
  int timerFd = -1;
  std::unique_ptr<QSocketNotifier> timerNotifier;
  TimePoint armedFor = TimePoint::max();
  std::unique_ptr<PostTarget> postTarget;

  // Handlers of this loop running now: more than one only if one runs a nested Qt loop.
  int depth = 0;
  // What came due while a handler ran, or while a failure waits; taken up once it may run.
  std::vector<QSocketNotifier*> paused;
  bool drainDeferred = false;
  // Notifiers unwatched while a handler ran: the one that called may be among them.
  std::vector<std::unique_ptr<QSocketNotifier>> retired;
  // What a handler threw, until the code that runs Qt's loop takes it; the loop's handlers wait
  // meanwhile, as an EpollLoop's do once its run has ended with one.
  std::exception_ptr failure;

  // Qt's dispatch called in for one handler of this loop; nothing the handler throws goes back
  // to Qt.
  template <typename Body>
  void RunHandler(Body&& body) {
    ++depth;
    try {
      body();
    } catch (...) {
      Keep(std::current_exception());
    }
    if (--depth == 0) Settle();
  }

  void Keep(std::exception_ptr thrown) {
    if (failure) {
      // Only the loop's own calls can fail once a handler has: it is out of resources.
      qCritical("tolvane: the Qt loop failed again: %s", Describe(thrown).c_str());
      return;
    }
    failure = std::move(thrown);
    // Only Qt's own loops can be told to end; a host that only processes events asks Failed().
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(EXIT_FAILURE);
  }

  // Where Qt's dispatch calls in: what the loop's own calls throw is kept as a handler's is.
  template <typename Entry>
  void FromQt(Entry&& entry) {
    try {
      entry();
    } catch (...) {
      Keep(std::current_exception());
    }
  }

  // After the outermost handler: what waited gets its turn.
  void Settle() {
    retired.clear();
    if (!failure) Resume();
  }

  void Resume() {
    for (QSocketNotifier* notifier : std::exchange(paused, {})) notifier->setEnabled(true);
    if (std::exchange(drainDeferred, false)) ScheduleDrain();
  }

  // Level readiness makes a paused notifier fire again once enabled.
  bool PauseIfBusy(QSocketNotifier* notifier) {
    if (depth == 0 && !failure) return false;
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

  void UpdateNotifiers(Id id) {
    const loop::WatchTable::Watch& w = *core.watches.Find(id);
    Notifiers& n = notifiers[id];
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
                         [this, id, raw = notifier.get()] { FromQt([&] { OnReady(id, raw); }); });
      } else if (std::find(paused.begin(), paused.end(), notifier.get()) == paused.end()) {
        notifier->setEnabled(true);
      }
    };
    want(n.read, QSocketNotifier::Read, (w.interest & kReadable) != 0);
    want(n.write, QSocketNotifier::Write, (w.interest & kWritable) != 0);
  }

  void OnReady(Id id, QSocketNotifier* notifier) {
    loop::WatchTable::Watch* watch = core.watches.Find(id);
    if (watch == nullptr || PauseIfBusy(notifier)) return;
    const unsigned interest = watch->interest;
    pollfd polled{watch->fd, static_cast<short>(loop::PollEvents(interest)), 0};
    if (::poll(&polled, 1, 0) <= 0 || polled.revents == 0) return;  // taken meanwhile
    const unsigned ready = loop::Readiness(static_cast<unsigned short>(polled.revents), interest);
    RunHandler([&] {
      if (polled.revents & POLLNVAL) {
        // A descriptor that is not open never becomes ready: told once and dropped, which keeps
        // Qt from spinning.
        auto last = core.watches.Take(id);
        DropNotifiers(id);
        (*last)(ready);
      } else {
        core.watches.Call(*watch, ready);
      }
    });
  }

  void DropNotifiers(Id id) {
    auto found = notifiers.find(id);
    if (found == notifiers.end()) return;
    Retire(std::move(found->second.read));
    Retire(std::move(found->second.write));
    notifiers.erase(found);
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
    const auto first = core.timers.NextDue();
    if (first && *first < armedFor) Arm(*first);
  }

  void OnTimerFd() {
    if (PauseIfBusy(timerNotifier.get())) return;
    std::uint64_t expirations = 0;
    [[maybe_unused]] auto got = ::read(timerFd, &expirations, sizeof expirations);
    armedFor = TimePoint::max();
    // Timers due by now, earliest first; each is removed before it runs, so it may set itself
    // again, and those set meanwhile wait for the next firing.
    const auto now = Clock::now();
    while (core.timers.AnyDue(now) && !failure) {
      auto handler = core.timers.TakeDue(now);
      RunHandler(*handler);
    }
    ArmForFirst();
  }

  void ScheduleDrain() {
    QCoreApplication::postEvent(postTarget.get(), new QEvent(DrainEventType()));
  }

  void Drain() {
    if (depth > 0 || failure) {
      drainDeferred = true;
      return;
    }
    // Only what was posted before this drain: work that posts again cannot starve the rest.
    for (std::size_t count = core.posted.Size(); count > 0 && !failure; --count) {
      auto handler = core.posted.Take();
      if (!handler) break;
      RunHandler(*handler);
    }
    if (core.posted.StillQueued()) ScheduleDrain();
  }

  // The failure, taken; what waited for it runs again.
  std::exception_ptr TakeFailure() {
    std::exception_ptr taken = std::exchange(failure, nullptr);
    if (taken && depth == 0) Resume();
    return taken;
  }
};

QtLoop::QtLoop() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timerFd < 0) RaiseLoopFailure("timerfd_create");
  s.timerNotifier = std::make_unique<QSocketNotifier>(s.timerFd, QSocketNotifier::Read);
  QObject::connect(s.timerNotifier.get(), &QSocketNotifier::activated, s.timerNotifier.get(),
                   [&s] { s.FromQt([&s] { s.OnTimerFd(); }); });
  s.postTarget = std::make_unique<State::PostTarget>([&s] { s.FromQt([&s] { s.Drain(); }); });
}

QtLoop::~QtLoop() {
  State& s = *state_;
  if (s.failure) {
    qCritical("tolvane: the Qt loop goes with a handler's exception nobody took: %s",
              Describe(s.failure).c_str());
  }
  s.postTarget.reset();  // its pending events go with it
  s.notifiers.clear();
  s.timerNotifier.reset();
  ::close(s.timerFd);
}

QtLoop::Id QtLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = state_->core.Watch(fd, interest, std::move(handler));
  state_->UpdateNotifiers(id);
  return id;
}

void QtLoop::ChangeWatch(Id watch, unsigned interest) {
  if (state_->core.watches.Change(watch, interest)) state_->UpdateNotifiers(watch);
}

void QtLoop::Unwatch(Id watch) {
  if (state_->core.watches.Remove(watch)) state_->DropNotifiers(watch);
}

QtLoop::Id QtLoop::At(TimePoint due, Handler handler) {
  const Id id = state_->core.At(due, std::move(handler));
  state_->ArmForFirst();
  return id;
}

void QtLoop::Cancel(Id timer) {
  state_->core.timers.Cancel(timer);
}

void QtLoop::Post(Handler handler) {
  if (state_->core.posted.Push(std::move(handler))) state_->ScheduleDrain();
}

int QtLoop::Exec() {
  const int code = QCoreApplication::exec();
  RethrowFailure();
  return code;
}

bool QtLoop::Failed() const {
  return state_->failure != nullptr;
}

void QtLoop::RethrowFailure() {
  if (std::exception_ptr failure = state_->TakeFailure()) std::rethrow_exception(failure);
}

}  // namespace tolvane::qt
