/*
 * Starts the program on a pseudo-terminal as its screen and keyboard, with a second one as its
 * serial line, and plays both the user and the answering device. Serve does one round of this
 * work: it passes terminal output to Printed and counts requests on the line, which Answer replies
 * to. ReadUntil and WaitForScreen repeat Serve until their condition holds or time runs out, so
 * requests are read only while Serve is being called. ReadUntil consumes printed_, whereas screen_
 * keeps everything fed to it.
 */
#include "support/TerminalSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/Deadline.h"
#include "support/Hex.h"
#include "tolvane/codec/modModbus.h"

extern char** environ;

namespace tolvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// What a freshly opened terminal has under a shell: canonical input with echo and the signal
// keys, CR typed for Enter arriving as LF, LF written shown as CR LF.
void Cook(int fd, std::size_t columns) {
  termios t{};
  ::tcgetattr(fd, &t);
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  // Changes only the character size and the receiver; the other control flags stay as read above.
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  // VMIN and VTIME have no effect in canonical mode. They count once the program turns that off: a
  // read then blocks until at least one byte is there.
  const struct {
    int index;
    cc_t value;
  } keys[] = {{VINTR, 0x03},  {VQUIT, 0x1C}, {VERASE, 0x7F}, {VKILL, 0x15},    {VEOF, 0x04},
              {VSTART, 0x11}, {VSTOP, 0x13}, {VSUSP, 0x1A},  {VREPRINT, 0x12}, {VWERASE, 0x17},
              {VLNEXT, 0x16}, {VMIN, 1},     {VTIME, 0}};
  for (const auto& key : keys) t.c_cc[key.index] = key.value;
  ::tcsetattr(fd, TCSANOW, &t);
  // A new pseudo-terminal reports a size of 0 by 0 until one is set.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(fd, TIOCSWINSZ, &size);
}

}  // namespace

TerminalSession::TerminalSession(Options options) {
  const std::string terminal = terminal_.SlavePath();
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments = {options.program, "run", "--com", "1=" + line_.SlavePath()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) {
    const std::string_view entry(*each);
    // Old entries are left out instead of being followed by new ones, because a lookup in an
    // environment with duplicates may find the old value first.
    const bool replaced = entry.starts_with("TERM=") ||
                          (!options.stateHome.empty() &&
                           (entry.starts_with("HOME=") || entry.starts_with("XDG_STATE_HOME=")));
    if (!replaced) environment.emplace_back(entry);
  }
  environment.push_back("TERM=" + options.term);
  if (!options.stateHome.empty()) {
    environment.push_back("HOME=" + options.stateHome);
    environment.push_back("XDG_STATE_HOME=" + options.stateHome);
  }
  // The pointers refer into the strings of `arguments` and `environment`, so neither vector may
  // change from here until execve. Both lists end with a null pointer, as execve requires.
  std::vector<char*> argv;
  for (std::string& each : arguments) argv.push_back(each.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& each : environment) envp.push_back(each.data());
  envp.push_back(nullptr);

  child_ = ::fork();
  // If execve fails, the child leaves through _exit with 127, the shell's status for a command not
  // found, without running the exit handlers or flushing the buffers copied from the test.
  if (child_ == 0) {
    ::setsid();
    // The setsid before this matters: on Linux a session leader without a terminal gets the first
    // one it opens as its controlling terminal, and then the interrupt key typed there signals the
    // program.
    const int fd = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
    if (options.cooked) Cook(fd, kColumns);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    if (options.errorsOnTerminal) {
      ::dup2(fd, 2);
    } else {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalSession::~TerminalSession() {
  // Wait sets child_ to -1 once the process is collected, so this cannot signal an id that the
  // system has since given to another process.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
}

void TerminalSession::Type(const std::string& text) {
  terminal_.Write(ByteBuffer(text.begin(), text.end()));
}

void TerminalSession::Printed(const char* bytes, std::size_t count) {
  printed_.append(bytes, count);
  screen_.Feed(std::string_view(bytes, count));
}

void TerminalSession::Answer() {
  hold_ = false;
  // Sends one reply for each request counted, including those that piled up while hold_ was set.
  for (; held_ > 0; --held_) {
    // A Modbus reply from slave 1 to function 3: two data bytes holding 0x002A, or 42, then two
    // places for the CRC over the first five bytes. The reply is the same whatever register was
    // asked for.
    ByteBuffer reply = Hex("01 03 02 00 2A 00 00");
    AppendCRC16(reply, 5);
    line_.Write(reply);
  }
}

// False means only that the time is up. An interrupted or empty poll returns true, so callers test
// their condition again.
bool TerminalSession::Serve(Clock::time_point deadline) {
  const int left = MillisecondsLeft(deadline);
  if (left <= 0) return false;
  pollfd fds[2] = {{terminal_.MasterFd(), POLLIN, 0}, {line_.MasterFd(), POLLIN, 0}};
  if (::poll(fds, 2, left) <= 0) return true;
  char chunk[1024];
  if (fds[0].revents & POLLIN) {
    const ssize_t n = ::read(terminal_.MasterFd(), chunk, sizeof chunk);
    if (n > 0) Printed(chunk, static_cast<std::size_t>(n));
  }
  if (fds[1].revents & POLLIN) {
    const ssize_t n = ::read(line_.MasterFd(), chunk, sizeof chunk);
    // A request may arrive in pieces: after 11 bytes, one request is counted and 3 bytes stay for
    // the next round.
    if (n > 0) request_.insert(request_.end(), chunk, chunk + n);
    // A read of one register is 8 bytes.
    while (request_.size() >= 8) {
      request_.erase(request_.begin(), request_.begin() + 8);
      ++held_;
    }
    if (!hold_) Answer();
  }
  return true;
}

std::string TerminalSession::ReadUntil(const std::string& expected,
                                       std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // Looks at what is already there first, so text that came in during an earlier wait is found
  // without reading.
  while (printed_.find(expected) == std::string::npos && Serve(deadline)) {
  }
  const auto end = printed_.find(expected);
  // On a timeout everything printed so far is handed over and cleared; the caller can tell because
  // the result lacks `expected`.
  if (end == std::string::npos) return std::exchange(printed_, {});
  // Text after the match stays for the next call: with "ab> cd" and "> " expected, "ab> " is
  // returned and "cd" is kept.
  std::string out = printed_.substr(0, end + expected.size());
  printed_.erase(0, end + expected.size());
  return out;
}

bool TerminalSession::WaitForScreen(const std::function<bool(const Screen&)>& shows,
                                    std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!shows(screen_)) {
    if (!Serve(deadline)) return false;
  }
  return true;
}

int TerminalSession::Wait() {
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> TerminalSession::WaitForExitWithoutInput(std::chrono::milliseconds bound) {
  // On Linux, reading the master fails with EIO once no descriptor of the slave side is open; one
  // held here would keep that from happening.
  terminal_.CloseSlave();  // the program's descriptors are then the only ones left
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left <= 0) return std::nullopt;
    pollfd fd{terminal_.MasterFd(), POLLIN, 0};
    if (::poll(&fd, 1, left) <= 0) continue;
    char chunk[1024];
    const ssize_t n = ::read(terminal_.MasterFd(), chunk, sizeof chunk);
    // Output still buffered is read before EIO appears, so the program's last words reach printed_
    // and screen_. The serial line is not served in this loop.
    if (n > 0) {
      Printed(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EIO) {
      return Wait();
    }
  }
}

}  // namespace tolvane::testing
