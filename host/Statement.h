// One line of a script, parsed. Parsing knows the enumeration member names (they are values) but
// not which member a name refers to: that is resolved when the statement runs.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvane/host/Conversion.h"

namespace tolvane::host {

struct Statement;

namespace statement {
struct Empty {};
struct Assign {
  std::string name;
  Argument value;
};
struct Print {
  std::string name;
};
struct Call {
  std::string method;
  std::vector<Argument> arguments;
};
struct On {
  std::string event;
  std::shared_ptr<const Statement> body;
};
struct Off {
  std::string event;
};
struct Wait {
  std::optional<Number> milliseconds;  // absent: the default
};
struct Sleep {
  Number milliseconds;
};
struct Echo {
  std::string text;
};
struct Inspect {};
struct Size {
  Number width, height;
};
struct Save {
  std::string file;
};
struct Dialog {
  std::string button;  // "ok", "enter", "esc" or "close"
};
struct Quit {};
}  // namespace statement

struct Statement {
  std::variant<statement::Empty, statement::Assign, statement::Print, statement::Call,
               statement::On, statement::Off, statement::Wait, statement::Sleep, statement::Echo,
               statement::Inspect, statement::Size, statement::Save, statement::Dialog,
               statement::Quit>
      form;
};

// The words that begin a statement other than a member's name, and the buttons `dialog` presses.
inline constexpr std::string_view kStatementWords[] = {
    "print", "on", "off", "wait", "sleep", "echo", "inspect", "size", "save", "dialog", "quit"};
inline constexpr std::string_view kDialogButtons[] = {"ok", "enter", "esc", "close"};

class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one line; throws SyntaxError naming what is wrong. A `#` starts a comment.
Statement ParseStatement(std::string_view line);

// One value as written: decimal, 0x bit pattern, true, false, an enumeration member name, or an
// array [v,...] / [LB: v,...]. Throws SyntaxError.
Argument ParseValue(std::string_view text);

}  // namespace tolvane::host
