// What a terminal shows after a program wrote to it: the rows so far and the cursor, so that a
// test checks what a user sees rather than the escape codes that drew it. It knows what line
// editors send: printable characters, CR, LF, BS, BEL, and the CSI sequences that move the cursor
// (A, B, C, D, G, H), erase (J, K) and insert or delete characters (@, P); any other escape
// sequence is skipped. Rows are never scrolled away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

class Screen {
 public:
  explicit Screen(std::size_t width = 80) : width_(width), rows_(1) {}

  void Feed(std::string_view bytes);

  // Every row written, trailing blanks dropped; the cursor's row is the last one or above it.
  std::vector<std::string> Rows() const;
  // The last `count` rows (fewer if there are fewer), up to the cursor's row.
  std::vector<std::string> LastRows(std::size_t count) const;
  std::size_t CursorRow() const { return row_; }
  std::size_t CursorColumn() const { return column_; }

 private:
  void Put(char c);
  void Control(char final, const std::vector<int>& numbers);
  std::string& Line() { return rows_[row_]; }

  std::size_t width_;
  std::vector<std::string> rows_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::string pending_;  // an escape sequence not yet complete
};

}  // namespace tolvane::testing
