// The line editor on libedit, in its unbuffered mode: the loop watches the terminal and hands
// libedit one keystroke at a time, so the loop stays in charge and events keep arriving while a
// line is typed. libedit's own interface (not its readline emulation) gives the handle that
// completion and redrawing need.
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/Completion.h"
#include "tools/run/HistoryFile.h"
#include "tools/run/LineEditor.h"

namespace tolvane::tools {

namespace {

constexpr char kPrompt[] = "tolvane> ";
// What libedit leaves in the line for an end of file typed at an empty prompt.
constexpr char kEndOfFile = 0x04;
// How long the rest of a key that has begun (an escape sequence, a multibyte character, the key
// after a quoting one) may keep the loop waiting.
constexpr int kKeyTimeoutMs = 500;

void PrintLine(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// How many columns the terminal gives `text` as libedit draws it: a control character as ^X, a
// byte that is no character as \ooo.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t c = 0;
    std::size_t n = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      columns += 4;
      state = {};
      n = 1;
    } else {
      const int width = ::wcwidth(c);
      columns += width < 0 ? 2 : static_cast<std::size_t>(width);
      n = std::max<std::size_t>(n, 1);
    }
    text.remove_prefix(n);
  }
  return columns;
}

bool CanMoveCursor() {
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

// Names side by side in columns as wide as the longest, as many as the terminal width takes.
std::vector<std::string> Table(const std::vector<std::string_view>& names, int width) {
  std::size_t longest = 0;
  for (std::string_view name : names) longest = std::max(longest, name.size());
  const std::size_t column = longest + 2;
  const std::size_t perRow =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::max(width, 1)) / column);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < names.size(); i += perRow) {
    std::string row;
    for (std::size_t j = i; j < std::min(names.size(), i + perRow); ++j) {
      row += names[j];
      if (j + 1 < std::min(names.size(), i + perRow)) row.append(column - names[j].size(), ' ');
    }
    rows.push_back(row);
  }
  return rows;
}

class LibeditEditor final : public LineEditor {
 public:
  // Takes over el and kept, made for it.
  LibeditEditor(EventLoop& loop, EditLine* el, History* kept, LineHandler line,
                std::function<void()> ended);
  ~LibeditEditor() override;
  LibeditEditor(const LibeditEditor&) = delete;
  LibeditEditor& operator=(const LibeditEditor&) = delete;

  void Print(std::FILE* stream, const std::string& line) override;

 private:
  static char* PromptText(EditLine*) { return const_cast<char*>(kPrompt); }
  static LibeditEditor& Of(EditLine* el);
  static unsigned char CompleteKey(EditLine* el, int) { return Of(el).Complete(); }
  static int ReadKey(EditLine* el, wchar_t* c) { return Of(el).Read(*c); }

  void OnReadable(unsigned ready);
  int Read(wchar_t& c);
  void OnResumed();
  void Typed(std::string_view line);
  void Remember(std::string_view line);
  // libedit takes the terminal into its edit mode and draws the prompt, or leaves it.
  void Prompt();
  void Unprompt();
  void EndInput();
  unsigned char Complete();
  // Clears the prompt and the typed text from the screen, leaving the cursor where they began.
  void Erase();
  // Prints lines above the prompt and the typed text, then draws those again.
  void PrintAbove(std::FILE* stream, const std::vector<std::string>& lines);
  int Width() const;

  EventLoop& loop_;
  LineHandler line_;
  std::function<void()> ended_;
  HistoryFile historyFile_;
  EditLine* el_;
  History* history_;
  EventLoop::Id watch_ = 0;
  // Written by the SIGCONT handler, read on the loop.
  static inline int resumed_ = -1;
  int resumedRead_ = -1;
  EventLoop::Id resumedWatch_ = 0;
  struct sigaction oldContinue_ {};
  bool prompted_ = false;  // the prompt is on the screen and libedit owns the terminal
  bool timedOut_ = false;  // a key did not finish within kKeyTimeoutMs
  bool historyNoted_ = false;
};

LibeditEditor::LibeditEditor(EventLoop& loop, EditLine* el, History* kept, LineHandler line,
                             std::function<void()> ended)
    : loop_(loop),
      line_(std::move(line)),
      ended_(std::move(ended)),
      historyFile_(HistoryFile::DefaultPath()),
      el_(el),
      history_(kept) {
  HistEvent event;
  history(history_, &event, H_SETSIZE, static_cast<int>(HistoryFile::kMaxEntries));
  history(history_, &event, H_SETUNIQUE, 1);
  for (const std::string& entry : historyFile_.Load())
    history(history_, &event, H_ENTER, entry.c_str());

  el_set(el_, EL_CLIENTDATA, this);
  el_set(el_, EL_EDITOR, "emacs");
  // The terminal's interrupt and suspend keys keep their signals; libedit's handlers give the
  // terminal back as it was before the program ends or stops.
  el_set(el_, EL_SIGNAL, 1);
  el_set(el_, EL_PROMPT, &PromptText);
  el_set(el_, EL_HIST, history, history_);
  el_set(el_, EL_GETCFN, &ReadKey);
  // The wide form keeps these names as given; the narrow one copies them and never frees them.
  el_wset(el_, EL_ADDFN, L"tolvane-complete", L"complete the name before the cursor", &CompleteKey);
  el_set(el_, EL_BIND, "^I", "tolvane-complete", nullptr);
  // Keys a readline user expects that libedit's emacs map leaves out; ~/.editrc may rebind them.
  // Not its incremental search, which would hold the loop for as long as the search lasts.
  const char* const keys[][2] = {
      {"\\e[H", "ed-move-to-beg"},  {"\\e[F", "ed-move-to-end"},       {"\\e[1~", "ed-move-to-beg"},
      {"\\e[4~", "ed-move-to-end"}, {"\\e[3~", "ed-delete-next-char"}, {"\\e[1;5C", "em-next-word"},
      {"\\e[1;5D", "ed-prev-word"},
  };
  for (const auto& [key, command] : keys) el_set(el_, EL_BIND, key, command, nullptr);
  el_source(el_, nullptr);

  // Installed before libedit's handlers, which pass the signal on to it.
  int resumed[2] = {-1, -1};
  if (::pipe2(resumed, O_CLOEXEC | O_NONBLOCK) == 0) {
    resumedRead_ = resumed[0];
    resumed_ = resumed[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = ::write(resumed_, &byte, 1);
    };
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, &oldContinue_);
    resumedWatch_ =
        loop_.Watch(resumedRead_, EventLoop::kReadable, [this](unsigned) { OnResumed(); });
  }

  watch_ = loop_.Watch(STDIN_FILENO, EventLoop::kReadable,
                       [this](unsigned ready) { OnReadable(ready); });
  Prompt();
}

LibeditEditor::~LibeditEditor() {
  loop_.Unwatch(watch_);
  if (prompted_) {
    Unprompt();
    // The shell's prompt then starts on a line of its own.
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  el_end(el_);
  history_end(history_);
  if (resumedRead_ >= 0) {
    loop_.Unwatch(resumedWatch_);
    ::sigaction(SIGCONT, &oldContinue_, nullptr);
    ::close(resumedRead_);
    ::close(resumed_);
    resumed_ = -1;
  }
}

void LibeditEditor::OnResumed() {
  char bytes[64];
  while (::read(resumedRead_, bytes, sizeof bytes) > 0) {
  }
  if (!prompted_) return;
  // The shell had the screen meanwhile: the prompt and the text are drawn again, on the line the
  // cursor is on.
  std::fputs("\r\x1b[J", stdout);
  std::fflush(stdout);
  el_set(el_, EL_REFRESH);
}

void LibeditEditor::Prompt() {
  prompted_ = true;
  el_set(el_, EL_UNBUFFERED, 1);
}

void LibeditEditor::Unprompt() {
  prompted_ = false;
  el_set(el_, EL_UNBUFFERED, 0);
}

void LibeditEditor::OnReadable(unsigned ready) {
  // libedit cannot tell a terminal that went away from a key: a terminal in its edit mode that
  // is readable with nothing to read has hung up.
  int waiting = 0;
  if ((ready & EventLoop::kHangUp) || ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 ||
      waiting == 0) {
    return EndInput();
  }
  // libedit hears of a new size once a prompt, so it is asked before every key.
  el_resize(el_);
  // One keystroke (or one key's sequence); the line so far comes back.
  int count = 0;
  timedOut_ = false;
  const char* text = el_gets(el_, &count);
  if (text == nullptr || count <= 0) return;
  const std::string_view line(text, static_cast<std::size_t>(count));
  if (timedOut_ && line.back() == kEndOfFile) {
    // A key that never finished is dropped, and so is the end of file libedit made of it after
    // it moved to a new line: the prompt and the text are drawn there again.
    el_deletestr(el_, 1);
    el_set(el_, EL_REFRESH);
    return;
  }
  if (line == std::string_view(&kEndOfFile, 1)) {
    // Without the ^D libedit drew.
    std::fputs((std::string("\r\x1b[J") + kPrompt + "\n").c_str(), stdout);
    std::fflush(stdout);
    Unprompt();
    return EndInput();
  }
  if (line.back() != '\n') return;
  const std::string typed(line.substr(0, line.size() - 1));
  Unprompt();
  Typed(typed);
}

int LibeditEditor::Read(wchar_t& c) {
  // libedit asks when the terminal is readable, and again for the rest of a key: that may wait,
  // but not for long. Bytes are decoded in the locale's character set, as libedit's own reader
  // does.
  char bytes[MB_LEN_MAX];
  std::size_t have = 0;
  for (;;) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kKeyTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      timedOut_ = true;
      return -1;
    }
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return static_cast<int>(n);  // end of file, or a terminal gone
    bytes[have++] = byte;
    std::mbstate_t state{};
    const std::size_t decoded = std::mbrtowc(&c, bytes, have, &state);
    if (decoded == static_cast<std::size_t>(-2) && have < sizeof bytes) continue;
    if (decoded == static_cast<std::size_t>(-1) || decoded == static_cast<std::size_t>(-2)) {
      have = 0;  // no character: dropped, as libedit does
      continue;
    }
    return 1;
  }
}

void LibeditEditor::Typed(std::string_view text) {
  bool more = true;
  // A line break put in with a quoted insert splits the line, as it would in a pipe.
  for (std::size_t begin = 0; more;) {
    const std::size_t end = text.find('\n', begin);
    more = line_(text.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  Remember(text);
  if (more) {
    Prompt();
  } else {
    loop_.Unwatch(watch_);
    watch_ = 0;
  }
}

void LibeditEditor::Remember(std::string_view line) {
  // Without the blank a completion leaves at the end.
  const std::size_t end = line.find_last_not_of(" \t");
  if (end == std::string_view::npos) return;
  const std::string entry(line.substr(0, end + 1));
  HistEvent event;
  history(history_, &event, H_ENTER, entry.c_str());
  try {
    historyFile_.Add(entry);
  } catch (const std::system_error& error) {
    // The session goes on without a history file; once is enough to say so.
    if (!historyNoted_) {
      historyNoted_ = true;
      Print(stderr, "tolvane: history not kept in " + historyFile_.Path() + ": " + error.what());
    }
  }
}

void LibeditEditor::EndInput() {
  loop_.Unwatch(watch_);
  watch_ = 0;
  if (prompted_) Unprompt();
  ended_();
}

int LibeditEditor::Width() const {
  int columns = 0;
  el_get(el_, EL_GETTC, "co", &columns, nullptr);
  return columns > 0 ? columns : 80;
}

void LibeditEditor::Erase() {
  el_resize(el_);
  // Back to where the prompt began (the typed text may wrap), and clear from there down.
  const LineInfo* typed = el_line(el_);
  const std::size_t cursor =
      Columns(kPrompt) +
      Columns(
          std::string_view(typed->buffer, static_cast<std::size_t>(typed->cursor - typed->buffer)));
  const std::size_t rows = cursor / static_cast<std::size_t>(Width());
  std::string erase = "\r";
  if (rows > 0) erase += "\x1b[" + std::to_string(rows) + "A";
  erase += "\x1b[J";
  std::fputs(erase.c_str(), stdout);
  std::fflush(stdout);
}

void LibeditEditor::PrintAbove(std::FILE* stream, const std::vector<std::string>& lines) {
  Erase();
  for (const std::string& line : lines) PrintLine(stream, line);
  // libedit draws the prompt and the text afresh from the cursor, now at a line's start.
  el_set(el_, EL_REFRESH);
}

void LibeditEditor::Print(std::FILE* stream, const std::string& line) {
  const bool onScreen = prompted_ && (stream == stdout || ::isatty(::fileno(stream)) == 1);
  if (!onScreen) return PrintLine(stream, line);
  PrintAbove(stream, {line});
}

LibeditEditor& LibeditEditor::Of(EditLine* el) {
  void* self = nullptr;
  el_get(el, EL_CLIENTDATA, &self);
  return *static_cast<LibeditEditor*>(self);
}

unsigned char LibeditEditor::Complete() {
  const LineInfo* info = el_line(el_);
  const std::string_view line(info->buffer,
                              static_cast<std::size_t>(info->lastchar - info->buffer));
  const std::size_t cursor = static_cast<std::size_t>(info->cursor - info->buffer);
  const host::Completion completion = host::CompleteStatement(line, cursor);
  if (completion.names.empty()) return CC_ERROR;  // a beep: nothing fits here
  // Words are ASCII, so bytes and characters count alike.
  const std::string_view word = line.substr(completion.start, cursor - completion.start);
  const auto replace = [&](const std::string& text) {
    el_deletestr(el_, static_cast<int>(word.size()));
    el_insertstr(el_, text.c_str());
    return static_cast<unsigned char>(CC_REFRESH);
  };
  if (completion.names.size() == 1) {
    std::string name(completion.names.front());
    if (cursor == line.size()) name += ' ';
    return name == word ? CC_NORM : replace(name);
  }
  const std::string_view common = host::CommonStart(completion.names);
  if (common.size() > word.size()) return replace(std::string(common));
  // Nothing more they all share: show them, above the line.
  PrintAbove(stdout, Table(completion.names, Width()));
  return CC_NORM;
}

}  // namespace

std::unique_ptr<LineEditor> LineEditor::ForTerminal(EventLoop& loop, LineHandler line,
                                                    std::function<void()> ended) {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1 || !CanMoveCursor()) {
    return nullptr;
  }
  // Typed text in the user's own character set. Only the editor's path sets it, so scripts and
  // pipes run in the locale they always did.
  std::setlocale(LC_CTYPE, "");
  // "tolvane" names the section of ~/.editrc that applies.
  EditLine* el = el_init("tolvane", stdin, stdout, stderr);
  History* kept = history_init();
  if (el == nullptr || kept == nullptr) {
    // No editor then: the terminal is read like a pipe.
    if (el != nullptr) el_end(el);
    if (kept != nullptr) history_end(kept);
    return nullptr;
  }
  return std::make_unique<LibeditEditor>(loop, el, kept, std::move(line), std::move(ended));
}

}  // namespace tolvane::tools
