/*
 * Replays terminal output onto a grid of text rows. Feed takes bytes in pieces of any size, keeps
 * an unfinished escape sequence in pending_ between calls, and hands printable bytes to Put and
 * finished CSI sequences to Control. Both write through the row under the cursor, so each move
 * downwards also grows rows_ to keep row_ a valid index.
 */
#include "support/Screen.h"

#include <algorithm>

namespace tolvane::testing {

namespace {

constexpr char kEscape = '\x1b';

// CSI parameters: numbers separated by ';', a leading '?' or the like ignored.
std::vector<int> Numbers(std::string_view text) {
  // Starting with one zero keeps front() valid for empty text: "" gives {0}, "5;12" gives {5, 12}
  // and "3;" gives {3, 0}.
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
    } else if (c == ';') {
      numbers.push_back(0);
    }
  }
  return numbers;
}

}  // namespace

void Screen::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (!pending_.empty()) {
      pending_ += c;
      if (pending_.size() == 2 && c != '[') {
        pending_.clear();  // a two-character escape: nothing on the screen
      } else if (pending_.size() > 2 && c >= 0x40 && c <= 0x7E) {
        // Drops ESC, '[' and the final byte: for ESC [ 1 2 C the size is 5, so two characters,
        // "12", remain.
        const std::string_view inner = std::string_view(pending_).substr(2, pending_.size() - 3);
        const bool privateMode = !inner.empty() && (inner.front() < '0' || inner.front() > ';');
        if (!privateMode) Control(c, Numbers(inner));
        pending_.clear();
      }
      continue;
    }
    switch (c) {
      case kEscape:
        pending_ = c;
        break;
      case '\r':
        column_ = 0;
        break;
      case '\n':
        if (++row_ == rows_.size()) rows_.emplace_back();
        break;
      case '\b':
        if (column_ > 0) --column_;
        break;
      case '\a':
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) Put(c);
        break;
    }
  }
}

void Screen::Put(char c) {
  // Wrapping waits for the next printable byte. At width 80 the 80th character leaves column_ at
  // 80 on the same row, and only the 81st starts a new one.
  if (column_ >= width_) {
    column_ = 0;
    if (++row_ == rows_.size()) rows_.emplace_back();
  }
  std::string& line = Line();
  if (line.size() <= column_) line.resize(column_ + 1, ' ');
  line[column_++] = c;
}

void Screen::Control(char final, const std::vector<int>& numbers) {
  // A missing or zero count means 1.
  const std::size_t n = static_cast<std::size_t>(std::max(numbers.front(), 1));
  std::string& line = Line();
  switch (final) {
    case 'A':
      // row_ is unsigned, so the step is capped at row_ to stop at the top instead of wrapping
      // round.
      row_ -= std::min(row_, n);
      break;
    case 'B':
      row_ += n;
      if (row_ >= rows_.size()) rows_.resize(row_ + 1);
      break;
    case 'C':
      column_ = std::min(column_ + n, width_ - 1);
      break;
    case 'D':
      column_ -= std::min(column_, n);
      break;
    case 'G':
      column_ = std::min(n - 1, width_ - 1);
      break;
    case 'H':
      // Positions arrive counted from 1: "3;5" gives row_ 2 and column_ 4, and no parameters give
      // the top left corner.
      row_ = static_cast<std::size_t>(std::max(numbers.front(), 1)) - 1;
      column_ = numbers.size() > 1 ? static_cast<std::size_t>(std::max(numbers[1], 1)) - 1 : 0;
      if (row_ >= rows_.size()) rows_.resize(row_ + 1);
      break;
    case 'K':
      if (numbers.front() == 0 && line.size() > column_) line.resize(column_);
      break;
    case 'J':
      if (numbers.front() == 0) {
        if (line.size() > column_) line.resize(column_);
        rows_.resize(row_ + 1);
      }
      break;
    case '@':
      if (line.size() > column_) line.insert(column_, n, ' ');
      break;
    case 'P':
      if (line.size() > column_) line.erase(column_, n);
      break;
    default:
      break;
  }
}

std::vector<std::string> Screen::Rows() const {
  std::vector<std::string> rows = rows_;
  // For a blank row the search returns npos, and npos + 1 is 0, so the whole row is erased.
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

std::vector<std::string> Screen::LastRows(std::size_t count) const {
  const std::vector<std::string> rows = Rows();
  const std::size_t end = row_ + 1;
  const std::size_t begin = end > count ? end - count : 0;
  return {rows.begin() + static_cast<std::ptrdiff_t>(begin),
          rows.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace tolvane::testing
