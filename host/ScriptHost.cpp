/*
 * Runs a script of statements, one per line, against a control on a LineSite and prints results,
 * events and errors as text lines. Feed numbers and queues a line; RunFed takes lines off the
 * queue, Execute parses them and Run dispatches on the kind of statement. A wait or sleep sets
 * pause, which holds the queue back until a loop timer or a recheck after a component's notice
 * calls EndPause, and that runs the queue on. Events come in through EventAdapter, also during a
 * pause, and their stored statements go through the same Run.
 */
#include "host/ScriptHost.h"

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "host/Statement.h"
#include "platform/TimeOfDay.h"
#include "tolvane/host/Conversion.h"
#include "tolvane/host/EventAdapter.h"
#include "tolvane/host/Form.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/posix/ConsoleDesktop.h"

namespace tolvane::host {

namespace {

using namespace statement;

constexpr long long kDefaultWaitMs = 10000;

// Why one statement could not run; printed as its ERROR line.
class StatementError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Hex(const ByteBuffer& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string Timestamp() {
  return TimeOfDay(std::chrono::system_clock::now());
}

}  // namespace

struct ScriptHost::State {
  State(EventLoop& loop, ScriptOptions options, LineSink output, LineSink errors);
  // The pause timer's callback uses this directly, without the check that Post makes, so it has to
  // be cancelled here.
  ~State() {
    if (pause) loop.Cancel(pause->timer);
  }

  void Print(const std::string& line) {
    if (output) output(line);
  }
  // What the control raises on its own (events, message boxes) ends with the session; what the
  // statements still running when quit came print is theirs.
  bool Silenced() const { return quit && statementDepth == 0; }
  void PrintError(int lineNumber, const std::string& what) {
    errorPrinted = true;
    Print("ERROR " + std::to_string(lineNumber) + ": " + what);
  }

  // Runs the lines fed, in order, until one pauses or quit ends the session.
  void RunFed();
  void Execute(std::string_view line, int number);
  void Run(const Statement& statement, int lineNumber);
  void OnEvent(const EventInfo& event, std::span<const Variant> arguments);

  bool Outstanding() const { return IsOutstanding(site->Control().CommStatus()); }
  void Pause(bool wait, long long ms);
  void AfterNotice();
  // Prints the paused statement's line and runs the lines kept meanwhile.
  void EndPause(const std::string& line);
  void Quit();
  // Runs handler as a loop handler of its own, unless the host has gone by then.
  void Post(std::function<void()> handler) {
    // Only State holds alive, so lock() fails once State is destroyed and the handler, which may
    // capture this, is skipped.
    loop.Post([weak = std::weak_ptr<bool>(alive), handler = std::move(handler)] {
      if (weak.lock()) handler();
    });
  }
  void PostSettled() {
    Post([this] {
      if (settled) settled();
    });
  }

  void Assign(const statement::Assign& s);
  void PrintProperty(const statement::Print& s);
  void Call(const statement::Call& s);
  void Wait(const statement::Wait& s);
  void Sleep(const statement::Sleep& s);
  void Inspect();
  void Size(const statement::Size& s);
  void Save(const statement::Save& s);
  void Dialog(const statement::Dialog& s);

  struct Handler {
    std::shared_ptr<const Statement> body;
    int lineNumber;
  };

  // A wait or sleep holding the lines back: until its timer, or for a wait until no query is
  // outstanding, as re-checked after every notice of the control's components.
  struct Paused {
    bool wait;  // else a sleep
    long long ms;
    EventLoop::Id timer;
  };

  EventLoop& loop;
  LineSink output;
  LineSink errors;  // standard error's lines
  // desktop and events stand before site because site is given both: members are destroyed in
  // reverse order, so site goes first.
  posix::ConsoleDesktop desktop;
  EventAdapter events;
  std::unique_ptr<LineSite> site;
  std::map<int, std::vector<Handler>> handlers;  // by event id
  std::deque<std::pair<int, std::string>> fed;   // lines not run yet, with their numbers
  std::optional<Paused> pause;
  // Called through the loop when a pause has ended with nothing left to run, and after a quit
  // statement.
  std::function<void()> settled;
  int lineNumber = 0;
  // Nested calls of Run: 1 for a fed statement, 2 for a handler run by an event which that
  // statement raised.
  int statementDepth = 0;
  bool runningFed = false;
  // One posted recheck is enough, however many notices come before it runs.
  bool recheckPosted = false;
  bool errorPrinted = false;
  bool quit = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

ScriptHost::State::State(EventLoop& loop_, ScriptOptions options, LineSink output_,
                         LineSink errors_)
    : loop(loop_),
      output(std::move(output_)),
      errors(std::move(errors_)),
      desktop([this](const std::string& line) {
        if (!Silenced()) Print(line);
      }),
      events([this](const EventInfo& event, std::span<const Variant> arguments) {
        OnEvent(event, arguments);
      }) {
  site = std::make_unique<LineSite>(loop, std::move(options.ports), desktop, &events,
                                    SiteOptions{.userMode = !options.design});
  // The hooks go in before the form is loaded, so what the load sets off at the port can be
  // reported too.
  if (options.trace) {
    site->Port().Trace([this](bool tx, const ByteBuffer& data) {
      if (errors) errors(Timestamp() + (tx ? " TX " : " RX ") + Hex(data));
    });
  }
  if (options.frames) site->Port().Frames(std::move(options.frames));
  // Told by the port, not by the line's event, which the control swallows after a timeout.
  site->Port().OnConnectError([this](const std::string& reason) {
    if (!Silenced() && errors) errors("tolvane: " + site->Port().SourceName() + ": " + reason);
  });
  site->AfterNotice([this] { AfterNotice(); });

  if (!options.formFile.empty()) {
    try {
      LoadForm(site->Control(), options.formFile);
    } catch (const FormError& error) {
      // A refused form has no statement line, so the error names the file instead. The session is
      // over before its first statement: Feed ignores its lines and ExitStatus gives 1.
      std::string line = "ERROR " + options.formFile + ": ";
      if (!error.Key().empty()) line += error.Key() + ": ";
      errorPrinted = true;
      quit = true;
      Print(line + error.what());
    }
  }
}

// The EVENT line comes before the output of the handlers, which run at once and in the order they
// were added, even while a pause holds the fed lines back.
void ScriptHost::State::OnEvent(const EventInfo& event, std::span<const Variant> arguments) {
  if (Silenced()) return;
  std::string line = "EVENT " + std::string(event.name);
  for (std::size_t i = 0; i < event.params.size() && i < arguments.size(); ++i) {
    line += " " + std::string(event.params[i].name) + "=" + Format(arguments[i]);
  }
  Print(line);
  // A copy: a handler may add or remove handlers of this very event.
  const auto it = handlers.find(event.id);
  if (it == handlers.end()) return;
  const std::vector<Handler> running = it->second;
  // The number is that of the line that registered the handler, so an error points there; Run
  // reports it and the next handler still gets its turn.
  for (const Handler& handler : running) Run(*handler.body, handler.lineNumber);
}

void ScriptHost::State::Assign(const statement::Assign& s) {
  const PropertyInfo* property = FindProperty(s.name);
  if (!property) {
    if (FindMethod(s.name))
      throw StatementError(std::string(FindMethod(s.name)->name) + " is a method, not a property");
    throw StatementError("unknown property " + s.name);
  }
  PutProperty(site->Control(), *property, ConvertProperty(*property, s.value));
}

void ScriptHost::State::PrintProperty(const statement::Print& s) {
  const PropertyInfo* property = FindProperty(s.name);
  if (!property) {
    if (const MethodInfo* method = FindMethod(s.name))
      throw StatementError(std::string(method->name) + " is a method, not a property");
    throw StatementError("unknown property " + s.name);
  }
  Print("VALUE " + std::string(property->name) + " " +
        Format(GetProperty(site->Control(), *property)));
}

void ScriptHost::State::Call(const statement::Call& s) {
  const MethodInfo* method = FindMethod(s.method);
  if (!method) {
    if (FindProperty(s.method)) {
      throw StatementError(std::string(FindProperty(s.method)->name) +
                           " is a property: write NAME = VALUE or print NAME");
    }
    throw StatementError("unknown method or statement " + s.method);
  }
  const std::vector<Variant> arguments = ConvertArguments(*method, s.arguments);
  const std::string name(method->name);
  std::optional<Variant> result;
  try {
    result = Invoke(site->Control(), *method, arguments);
  } catch (const RuntimeFailure& failure) {
    // Only untrapped members (About) get here: the call failed as a whole.
    throw StatementError(name + " failed: " + std::to_string(failure.Number()) + " " +
                         failure.what());
  }
  Print(result ? "RESULT " + name + " " + Format(*result) : "DONE " + name);
}

// Readiness is tested before the time, so wait 0 is a plain query: READY with nothing outstanding,
// EXPIRED otherwise. Only a positive time pauses, 10000 ms when none is given.
void ScriptHost::State::Wait(const statement::Wait& s) {
  const long long ms = s.milliseconds ? s.milliseconds->value : kDefaultWaitMs;
  if (!Outstanding()) return Print("WAIT READY");
  if (ms <= 0) return Print("WAIT EXPIRED");
  Pause(true, ms);
}

void ScriptHost::State::Sleep(const statement::Sleep& s) {
  if (s.milliseconds.value <= 0) return Print("SLEPT " + std::to_string(s.milliseconds.value));
  Pause(false, s.milliseconds.value);
}

void ScriptHost::State::Pause(bool wait, long long ms) {
  const EventLoop::Id timer = loop.After(std::chrono::milliseconds(ms), [this] {
    // The timer has fired, so its id is cleared before EndPause passes it to Cancel.
    pause->timer = 0;
    if (pause->wait) {
      EndPause(Outstanding() ? "WAIT EXPIRED" : "WAIT READY");
    } else {
      EndPause("SLEPT " + std::to_string(pause->ms));
    }
  });
  pause = Paused{wait, ms, timer};
}

void ScriptHost::State::AfterNotice() {
  // Inside the component's dispatch: look, and leave the resuming to a handler of our own.
  if (quit || !pause || !pause->wait || recheckPosted) return;
  recheckPosted = true;
  // Before this runs the pause may have ended or a new query may have gone out, so everything is
  // tested again.
  Post([this] {
    recheckPosted = false;
    if (!quit && pause && pause->wait && !Outstanding()) EndPause("WAIT READY");
  });
}

// pause is reset before RunFed, which would otherwise stop at once, and the line is printed ahead
// of the output of the lines that follow. The settled notice is posted here only when those lines
// ran dry: after a quit, Quit has posted its own, and a new pause ends in another call of this
// method.
void ScriptHost::State::EndPause(const std::string& line) {
  loop.Cancel(pause->timer);
  pause.reset();
  Print(line);
  RunFed();
  if (!quit && !pause) PostSettled();
}

// Acts once, dropping the pause and the lines not yet run. The notice is posted, not called, so
// the statement now running finishes first.
void ScriptHost::State::Quit() {
  if (quit) return;
  quit = true;
  fed.clear();
  if (pause) loop.Cancel(pause->timer);
  pause.reset();
  PostSettled();
}

void ScriptHost::State::RunFed() {
  // A line fed while another runs, say from the output callback, is only queued; the outer loop
  // takes it up in turn, which keeps the lines in order.
  if (runningFed) return;
  runningFed = true;
  while (!quit && !pause && !fed.empty()) {
    // Moved out and popped before it runs, since a quit in the line clears the queue.
    auto [number, line] = std::move(fed.front());
    fed.pop_front();
    Execute(line, number);
  }
  runningFed = false;
}

// Reads the components themselves, not the control's properties, so it shows the state the serial
// port and timer are really in.
void ScriptHost::State::Inspect() {
  const posix::SerialPort& serialPort = site->Port();
  const Timer& timer = site->ReplyTimer();
  Print("SERIAL PortOpen=" + std::to_string(serialPort.PortOpen() ? 1 : 0) +
        " CommPort=" + std::to_string(serialPort.CommPort()) +
        " Settings=" + posix::Quoted(serialPort.Settings()) +
        " RThreshold=" + std::to_string(serialPort.RThreshold()) +
        " InputMode=" + std::to_string(serialPort.InputMode()));
  Print("TIMER Enabled=" + std::to_string(timer.Enabled() ? 1 : 0) +
        " Interval=" + std::to_string(timer.Interval()));
}

void ScriptHost::State::Size(const statement::Size& s) {
  std::int32_t twips[2];
  const Number* given[2] = {&s.width, &s.height};
  // Both numbers are converted before SetSize is called, so a bad height leaves the size as it
  // was.
  for (int i = 0; i < 2; ++i) {
    try {
      twips[i] = std::get<std::int32_t>(Convert(*given[i], VarType::I4));
    } catch (const ConversionError& error) {
      throw StatementError(std::string(i == 0 ? "width: " : "height: ") + error.what());
    }
  }
  const ControlSize size = site->SetSize(twips[0], twips[1]);
  Print("SIZE " + std::to_string(size.width) + " " + std::to_string(size.height));
}

void ScriptHost::State::Save(const statement::Save& s) {
  try {
    SaveForm(site->Control(), s.file);
  } catch (const FormError& error) {
    throw StatementError(s.file + ": " + (error.Key().empty() ? "" : error.Key() + ": ") +
                         error.what());
  }
  // Reached only when SaveForm succeeded; a failed save leaves the site unmarked.
  site->MarkSaved();
  Print("SAVED " + s.file);
}

void ScriptHost::State::Dialog(const statement::Dialog& s) {
  if (!desktop.PressDialog(s.button)) throw StatementError("no dialog is open");
}

// A failure caught here becomes one ERROR line under the given number, and the lines after it
// still run.
void ScriptHost::State::Run(const Statement& statement, int number) {
  ++statementDepth;
  // The destructor lowers the depth on every way out, exceptions included; Silenced relies on its
  // return to 0.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{statementDepth};
  try {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, statement::Assign>) {
            Assign(s);
          } else if constexpr (std::is_same_v<S, statement::Print>) {
            PrintProperty(s);
          } else if constexpr (std::is_same_v<S, statement::Call>) {
            Call(s);
          } else if constexpr (std::is_same_v<S, statement::On>) {
            const EventInfo* event = FindEvent(s.event);
            if (!event) throw StatementError("unknown event " + s.event);
            // Adds to the handlers already there, so the same statement registered twice runs
            // twice. The body is shared, so a handler that removes itself with off stays valid
            // until it has run.
            handlers[event->id].push_back({s.body, number});
          } else if constexpr (std::is_same_v<S, statement::Off>) {
            const EventInfo* event = FindEvent(s.event);
            if (!event) throw StatementError("unknown event " + s.event);
            handlers.erase(event->id);
          } else if constexpr (std::is_same_v<S, statement::Wait>) {
            Wait(s);
          } else if constexpr (std::is_same_v<S, statement::Sleep>) {
            Sleep(s);
          } else if constexpr (std::is_same_v<S, statement::Echo>) {
            Print(s.text.empty() ? "ECHO" : "ECHO " + s.text);
          } else if constexpr (std::is_same_v<S, statement::Inspect>) {
            Inspect();
          } else if constexpr (std::is_same_v<S, statement::Size>) {
            Size(s);
          } else if constexpr (std::is_same_v<S, statement::Save>) {
            Save(s);
          } else if constexpr (std::is_same_v<S, statement::Dialog>) {
            Dialog(s);
          } else if constexpr (std::is_same_v<S, statement::Quit>) {
            Quit();
          }
        },
        statement.form);
  } catch (const StatementError& error) {
    PrintError(number, error.what());
  } catch (const RuntimeFailure& failure) {
    PrintError(number, std::to_string(failure.Number()) + " " + failure.what());
  } catch (const std::exception& error) {
    PrintError(number, error.what());
  }
}

void ScriptHost::State::Execute(std::string_view line, int number) {
  Statement statement;
  try {
    statement = ParseStatement(line);
  } catch (const SyntaxError& error) {
    PrintError(number, error.what());
    return;
  }
  Run(statement, number);
}

ScriptHost::ScriptHost(EventLoop& loop, ScriptOptions options, LineSink output, LineSink errors)
    : state_(std::make_unique<State>(loop, std::move(options), std::move(output),
                                     std::move(errors))) {}

ScriptHost::~ScriptHost() = default;

void ScriptHost::Feed(std::string_view line) {
  // Lines after quit are dropped uncounted. Before that each line gets the next number, from 1,
  // even while a pause holds it back.
  if (state_->quit) return;
  state_->fed.emplace_back(++state_->lineNumber, std::string(line));
  state_->RunFed();
}

bool ScriptHost::Idle() const {
  return !state_->runningFed && !state_->pause && state_->fed.empty();
}
bool ScriptHost::QuitRequested() const {
  return state_->quit;
}
// Once an error has been reported the status stays 1, whatever succeeds afterwards.
int ScriptHost::ExitStatus() const {
  return state_->errorPrinted ? 1 : 0;
}
// Replaces an earlier notice. A Feed that runs its lines without a pause or quit posts none, so
// the caller has to ask Idle then.
void ScriptHost::OnSettled(std::function<void()> notice) {
  state_->settled = std::move(notice);
}

}  // namespace tolvane::host
