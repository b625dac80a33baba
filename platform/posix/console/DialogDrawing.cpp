/*
 * Renders a dialog window as lines of terminal text inside a +-| frame. Twips are scaled to
 * columns and rows, and text is split into glyphs of known display width and placed on a Canvas.
 * Frame, clipping and button centring measure with the same glyph widths, which is what keeps the
 * right border aligned when text holds wide characters.
 */
#include "platform/posix/console/DialogDrawing.h"

#include <algorithm>
#include <cstdint>

namespace tolvane::posix {
namespace {

// One character as it is printed and the columns it takes: 0, 1 or 2.
struct Glyph {
  std::string bytes;
  int width = 1;
};

struct Range {
  char32_t first;
  char32_t last;
};

// East Asian Wide and Fullwidth blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and invisible formatting characters.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

bool In(const Range* begin, const Range* end, char32_t c) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

int CodePointWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  // Must come before the wide test: U+3099 and U+302A lie in both tables and would otherwise take
  // two columns.
  if (In(std::begin(kZero), std::end(kZero), c)) return 0;
  if (In(std::begin(kWide), std::end(kWide), c)) return 2;
  return 1;
}

// Splits UTF-8 into characters; a byte that starts no valid sequence stands alone, width 1.
std::vector<Glyph> Glyphs(std::string_view text) {
  std::vector<Glyph> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length; 0 marks a continuation byte or another byte that
    // cannot lead.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    // Tested first so that a sequence cut off by the end of the text is never read past it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back({std::string(1, '?'), 1});
      ++i;
      continue;
    }
    out.push_back({std::string(text.substr(i, length)), CodePointWidth(c)});
    i += length;
  }
  return out;
}

// A grid of terminal cells; a wide character fills its cell and blanks the one after it.
class Canvas {
 public:
  Canvas(int columns, int rows)
      : columns_(columns),
        cells_(static_cast<std::size_t>(rows),
               std::vector<std::string>(static_cast<std::size_t>(columns), " ")) {}

  int Columns() const { return columns_; }
  int Rows() const { return static_cast<int>(cells_.size()); }

  // Writes text from (row, column), wrapping at column + width; stops at the canvas's end.
  void Text(int row, int column, int width, std::string_view text) {
    int x = column;
    for (const Glyph& glyph : Glyphs(text)) {
      // Dropped, not drawn: a combining accent is lost and its base letter stays; a newline starts
      // no new row.
      if (glyph.width == 0) continue;
      // With column 5 and width 4, "abcdef" puts "abcd" in columns 5 to 8 and "ef" on the next row
      // from column 5.
      if (x + glyph.width > column + width || x + glyph.width > columns_) {
        ++row;
        x = column;
      }
      if (row >= Rows() || x + glyph.width > columns_) return;
      Put(row, x, glyph);
      x += glyph.width;
    }
  }

  void Fill(int row, int from, int to, std::string_view ch) {
    // `to` is exclusive. Columns are clamped here; a row off the canvas is ignored by Put.
    for (int x = std::max(from, 0); x < std::min(to, columns_); ++x)
      Put(row, x, {std::string(ch), 1});
  }

  // The empty cell behind a wide character adds no bytes, so the line still displays Columns()
  // columns.
  std::string Line(int row) const {
    std::string out;
    for (const std::string& cell : cells_[static_cast<std::size_t>(row)]) out += cell;
    return out;
  }

 private:
  void Put(int row, int x, const Glyph& glyph) {
    // The one place cells are written, so callers may pass positions off the canvas.
    if (row < 0 || row >= Rows() || x < 0 || x + glyph.width > columns_) return;
    auto& line = cells_[static_cast<std::size_t>(row)];
    auto cell = [&](int at) -> std::string& { return line[static_cast<std::size_t>(at)]; };
    // Overwriting half of a wide character blanks its other half.
    for (int at = x; at < x + glyph.width; ++at) {
      // An empty cell is the right half of a wide character. With one in cells 4 and 5, writing at
      // 5 blanks 4, and writing at 4 blanks 5.
      if (cell(at).empty() && at > 0) cell(at - 1) = " ";
      if (at + 1 < columns_ && cell(at + 1).empty()) cell(at + 1) = " ";
    }
    cell(x) = glyph.bytes;
    if (glyph.width == 2) cell(x + 1).clear();
  }

  int columns_;
  std::vector<std::vector<std::string>> cells_;
};

int Columns(int twips) {
  return twips / kTwipsPerColumn;
}
int Rows(int twips) {
  return twips / kTwipsPerRow;
}
int RowsCovering(int twips) {
  // Rounds up where Rows rounds down: one twip more than a row covers two, and a height of 0 still
  // covers one.
  return std::max(1, (twips + kTwipsPerRow - 1) / kTwipsPerRow);
}

// The first characters of text that fit in width columns.
std::string Clip(std::string_view text, int width) {
  std::string out;
  int used = 0;
  for (const Glyph& glyph : Glyphs(text)) {
    // Stops before a wide character that would straddle the limit, so the result may be one column
    // short.
    if (used + glyph.width > width) break;
    out += glyph.bytes;
    used += glyph.width;
  }
  return out;
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  for (const Glyph& glyph : Glyphs(utf8)) width += glyph.width;
  return width;
}

std::vector<std::string> DrawDialog(const DialogWindow& window) {
  // At least 8 columns and one row, which keeps the caption arithmetic below positive for a tiny
  // window.
  Canvas canvas(std::max(Columns(window.Width()), 8), std::max(Rows(window.Height()), 1));
  // Drawn back to front: rules, pictures, labels, buttons; later ones overwrite earlier ones where
  // they overlap.
  for (const EtchedRule& rule : window.Rules()) {
    canvas.Fill(Rows(rule.greyTop), Columns(rule.greyLeft), Columns(rule.right), "-");
  }
  for (const DialogPicture& picture : window.Pictures()) {
    int columns = std::max(1, Columns(picture.rect.width));
    for (int r = 0; r < RowsCovering(picture.rect.height); ++r) {
      canvas.Fill(Rows(picture.rect.top) + r, Columns(picture.rect.left),
                  Columns(picture.rect.left) + columns, "#");
    }
  }
  for (const DialogLabel& label : window.Labels()) {
    canvas.Text(Rows(label.rect.top), Columns(label.rect.left),
                std::max(1, Columns(label.rect.width)), label.text);
  }
  for (const DialogButton& button : window.Buttons()) {
    std::string face = "[ " + button.caption + " ]";
    // A caption too long for its button widens it instead of wrapping. In a 20-column button "[ OK
    // ]" takes 6, so it starts 7 columns in.
    int width = std::max(Columns(button.rect.width), DisplayWidth(face));
    int left = Columns(button.rect.left) + (width - DisplayWidth(face)) / 2;
    canvas.Text(Rows(button.rect.top), left, width, face);
  }

  std::vector<std::string> lines;
  int inner = canvas.Columns();
  // Clipping to inner - 2 leaves at least one dash, so the count below cannot go negative and turn
  // huge in the cast. With inner 8, " Setup " is cut to 6 columns and one dash follows: 2 + 6 + 1
  // + 1 = 10, as wide as the rows with their two bars.
  std::string caption = Clip(" " + window.Caption() + " ", inner - 2);
  lines.push_back("+-" + caption +
                  std::string(static_cast<std::size_t>(inner - 1 - DisplayWidth(caption)), '-') +
                  "+");
  for (int row = 0; row < canvas.Rows(); ++row) lines.push_back("|" + canvas.Line(row) + "|");
  lines.push_back("+" + std::string(static_cast<std::size_t>(inner), '-') + "+");
  return lines;
}

}  // namespace tolvane::posix
