/*
 * Turns one script line into a Statement, or throws SyntaxError with the reason. ParseStatement
 * drops the comment, splits off the first word and tests for an assignment, then the keywords, and
 * takes what is left as a method call. Helpers share the unread tail as a string_view that
 * NextWord shortens, so a branch finds leftovers by testing whether it is empty. Values go through
 * ParseValue, which sends brackets to ParseList and single words to ParseNumber.
 */
#include "host/Statement.h"

#include <cctype>
#include <charconv>

#include "tolvane/host/TypeLibrary.h"

namespace tolvane::host {

namespace {

using namespace statement;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The next blank-separated word of `rest`, removed from it.
std::string_view NextWord(std::string_view& rest) {
  rest = Trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  // Trimmed again after the cut, so callers can test rest.empty() for nothing left; at the end of
  // the line the word itself comes back empty.
  rest = Trim(rest.substr(end));
  return word;
}

[[noreturn]] void Fail(std::string message) {
  throw SyntaxError(std::move(message));
}

Number ParseNumber(std::string_view word) {
  if (word.empty()) Fail("a value is missing");
  const std::string text(word);
  if (EqualsIgnoringCase(word, "true")) return {-1, false, "true"};
  if (EqualsIgnoringCase(word, "false")) return {0, false, "false"};
  // A bare 0x is too short for this branch and falls through to the decimal one, which stops at
  // the x and refuses it.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    std::uint64_t pattern = 0;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data() + 2, end, pattern, 16);
    // The result is a signed 64-bit value, so bit 63 must be clear: 0x7FFFFFFFFFFFFFFF passes,
    // 0x8000000000000000 would come out negative and is refused.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && pattern >> 63 != 0)) {
      Fail(text + " is too large");
    }
    if (ec != std::errc() || ptr != end) Fail(text + " is not a hexadecimal number");
    return {static_cast<std::int64_t>(pattern), true, text};
  }
  const char first = word[0];
  if (std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+') {
    std::string_view digits = first == '+' ? word.substr(1) : word;
    // from_chars takes a sign of its own: "+-5" must not pass for -5.
    if (first == '+' && (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))) {
      Fail(text + " is not a number");
    }
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    if (ec == std::errc::result_out_of_range) Fail(text + " is too large");
    // from_chars stops at the first character it cannot use, so 12ab gives 12 with ptr at the a;
    // only a word read to its end counts.
    if (ec != std::errc() || ptr != end) Fail(text + " is not a number");
    return {value, false, text};
  }
  if (auto member = FindEnumMember(word)) return {member->value, false, text};
  Fail(text + " is not a value");
}

NumberList ParseList(std::string_view text) {
  // text is the inside of the brackets
  NumberList list;
  // Only the first colon splits off a bound: in 1:2:3 the bound is 1 and the element 2:3 then
  // fails as a number.
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    // A 32-bit index, written like any other integer (a 0x bit pattern at 32 bits).
    const Number lb = ParseNumber(Trim(text.substr(0, colon)));
    try {
      list.lowerBound = std::get<std::int32_t>(Convert(lb, VarType::I4));
    } catch (const ConversionError&) {
      Fail("the lower bound " + std::string(Trim(text.substr(0, colon))) + " is not valid");
    }
    text = text.substr(colon + 1);
  }
  text = Trim(text);
  if (text.empty()) return list;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma the count is npos and substr takes the whole tail. A trailing comma leaves
    // an empty last item, which is refused.
    const std::string_view item = Trim(text.substr(0, comma));
    if (item.empty()) Fail("an array element is missing");
    for (char c : item) {
      if (IsBlank(c)) Fail("array elements are separated by commas");
    }
    list.elements.push_back(ParseNumber(item));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return list;
}

// Values of a method call: words and bracketed arrays, separated by blanks.
std::vector<Argument> ParseArguments(std::string_view rest) {
  std::vector<Argument> out;
  rest = Trim(rest);
  while (!rest.empty()) {
    if (rest.front() == '[') {
      // The first ] ends the array, so [1,[2]] hands [1,[2] to ParseValue, which finds the inner
      // bracket and reports nesting.
      const auto close = rest.find(']');
      if (close == std::string_view::npos) Fail("an array is not closed with ]");
      out.push_back(ParseValue(rest.substr(0, close + 1)));
      rest = rest.substr(close + 1);
      if (!rest.empty() && !IsBlank(rest.front())) Fail("a blank must follow ]");
      rest = Trim(rest);
    } else {
      out.push_back(ParseValue(NextWord(rest)));
    }
  }
  return out;
}

bool IsKeyword(std::string_view word, std::string_view keyword) {
  return EqualsIgnoringCase(word, keyword);
}

Number ParseMilliseconds(std::string_view word, std::string_view statement) {
  if (word.empty()) Fail(std::string(statement) + " needs a time in milliseconds");
  Number n = ParseNumber(word);
  // The limit is the largest signed 32-bit value. Any form of number is taken, so false passes as
  // 0 while true is -1 and fails.
  if (n.value < 0 || n.value > 2147483647)
    Fail(std::string(word) + " is not a time in milliseconds");
  return n;
}

void NoMore(std::string_view rest, std::string_view statement) {
  if (!rest.empty()) Fail("unexpected " + std::string(rest) + " after " + std::string(statement));
}

void RefuseLoopsInHandler(const Statement& body) {
  if (std::holds_alternative<Wait>(body.form)) Fail("wait cannot run inside an on handler");
  if (std::holds_alternative<Sleep>(body.form)) Fail("sleep cannot run inside an on handler");
  if (const auto* on = std::get_if<On>(&body.form)) RefuseLoopsInHandler(*on->body);
}

}  // namespace

Argument ParseValue(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']') Fail("an array is not closed with ]");
    // A lone [ has already failed the test for ], so text has at least two characters and size() -
    // 2 cannot wrap.
    const std::string_view inside = text.substr(1, text.size() - 2);
    if (inside.find_first_of("[]") != std::string_view::npos) Fail("arrays do not nest");
    return ParseList(inside);
  }
  for (char c : text) {
    if (IsBlank(c)) Fail("one value expected, not " + std::string(text));
  }
  return ParseNumber(text);
}

Statement ParseStatement(std::string_view line) {
  // The cut comes before anything is parsed, so echo text and file names cannot contain a #
  // either.
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  line = Trim(line);
  if (line.empty()) return {Empty{}};

  std::size_t nameEnd = 0;
  while (nameEnd < line.size() && !IsBlank(line[nameEnd]) && line[nameEnd] != '=') ++nameEnd;
  const std::string_view first = line.substr(0, nameEnd);
  std::string_view rest = Trim(line.substr(nameEnd));

  // Tested before the keywords, so size = 5 assigns to a member called size instead of starting a
  // size statement.
  if (!rest.empty() && rest.front() == '=') {
    if (first.empty()) Fail("a property name is missing before =");
    const std::string_view value = Trim(rest.substr(1));
    if (value.empty()) Fail("a value is missing after =");
    return {Assign{std::string(first), ParseValue(value)}};
  }
  if (first.empty()) Fail("a statement is missing");

  if (IsKeyword(first, "print")) {
    const std::string_view name = NextWord(rest);
    if (name.empty()) Fail("print needs a property name");
    NoMore(rest, "print " + std::string(name));
    return {Print{std::string(name)}};
  }
  if (IsKeyword(first, "on")) {
    const std::string_view event = NextWord(rest);
    if (event.empty()) Fail("on needs an event name");
    if (rest.empty()) Fail("on " + std::string(event) + " needs a statement");
    // The rest of the line is the handler, parsed now, so a syntax mistake in it is reported when
    // the on line is read, not when the event comes.
    auto body = std::make_shared<Statement>(ParseStatement(rest));
    if (std::holds_alternative<Empty>(body->form)) {
      Fail("on " + std::string(event) + " needs a statement");
    }
    RefuseLoopsInHandler(*body);
    return {On{std::string(event), std::move(body)}};
  }
  if (IsKeyword(first, "off")) {
    const std::string_view event = NextWord(rest);
    if (event.empty()) Fail("off needs an event name");
    NoMore(rest, "off " + std::string(event));
    return {Off{std::string(event)}};
  }
  if (IsKeyword(first, "wait")) {
    Wait wait;
    if (const std::string_view ms = NextWord(rest); !ms.empty()) {
      wait.milliseconds = ParseMilliseconds(ms, "wait");
    }
    NoMore(rest, "wait");
    return {wait};
  }
  if (IsKeyword(first, "sleep")) {
    Sleep sleep{ParseMilliseconds(NextWord(rest), "sleep")};
    NoMore(rest, "sleep");
    return {sleep};
  }
  // Blanks inside the text are kept; those around it were trimmed, and an empty text is allowed.
  if (IsKeyword(first, "echo")) return {Echo{std::string(rest)}};
  if (IsKeyword(first, "inspect")) {
    NoMore(rest, "inspect");
    return {Inspect{}};
  }
  if (IsKeyword(first, "size")) {
    const std::string_view w = NextWord(rest);
    const std::string_view h = NextWord(rest);
    // Words are taken left to right, so a missing width leaves the height empty too and one test
    // covers both.
    if (h.empty()) Fail("size needs a width and a height in twips");
    NoMore(rest, "size");
    return {Size{ParseNumber(w), ParseNumber(h)}};
  }
  if (IsKeyword(first, "save")) {
    if (rest.empty()) Fail("save needs a file name");
    return {Save{std::string(rest)}};
  }
  if (IsKeyword(first, "dialog")) {
    const std::string_view button = NextWord(rest);
    NoMore(rest, "dialog " + std::string(button));
    for (std::string_view known : kDialogButtons) {
      // Stores the spelling from kDialogButtons, so OK is kept as ok. A missing button matches
      // none of them and reaches the Fail below.
      if (EqualsIgnoringCase(button, known)) return {Dialog{std::string(known)}};
    }
    Fail("dialog needs ok, enter, esc or close");
  }
  if (IsKeyword(first, "quit")) {
    NoMore(rest, "quit");
    return {Quit{}};
  }
  // No name is checked here: a misspelled keyword such as qiut parses as a call and can only be
  // refused when it runs.
  return {Call{std::string(first), ParseArguments(rest)}};
}

}  // namespace tolvane::host
