// The icon is drawn here from a character map, one palette index per character.
#include "about/AboutIcon.h"

#include <string_view>

namespace tolvane::about {
namespace {

// '.' navy, 'y' yellow (the master), 'w' white (the wiring), 'c' cyan (the slaves), 'k' black.
constexpr std::string_view kRows[32] = {
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "k..............................k",
    "k..............................k", "k..........yyyyyyyyyy..........k",
    "k..........yyyyyyyyyy..........k", "k..........yyyyyyyyyy..........k",
    "k..........yyyyyyyyyy..........k", "k..........yyyyyyyyyy..........k",
    "k..........yyyyyyyyyy..........k", "k..............ww..............k",
    "k..............ww..............k", "k..............ww..............k",
    "k..............ww..............k", "k..............ww..............k",
    "k..............ww..............k", "k..............ww..............k",
    "k..............ww..............k", "k..............ww..............k",
    "k...wwwwwwwwwwwwwwwwwwwwwwww...k", "k...wwwwwwwwwwwwwwwwwwwwwwww...k",
    "k.....ww.......ww.......ww.....k", "k.....ww.......ww.......ww.....k",
    "k....cccc.....cccc.....cccc....k", "k....cccc.....cccc.....cccc....k",
    "k....cccc.....cccc.....cccc....k", "k....cccc.....cccc.....cccc....k",
    "k....cccc.....cccc.....cccc....k", "k..............................k",
    "k..............................k", "k..............................k",
    "k..............................k", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
};

// Turns one map character into its colour value, so 'y' gives entry 11, 0xFFFF00. The default case
// serves '.', and would also paint a mistyped character navy instead of reporting it.
std::uint32_t Colour(char c) {
  switch (c) {
    case 'y':
      return kSixteenColours[11];
    case 'w':
      return kSixteenColours[15];
    case 'c':
      return kSixteenColours[14];
    case 'k':
      return kSixteenColours[0];
    default:
      return kSixteenColours[4];
  }
}

// Flattens the map top row first, left to right, so the character at row r, column c becomes pixel
// r * 32 + c: the first yellow one, row 3, column 11, is pixel 107. Each row must keep exactly 32
// characters, since a shorter or longer one would shift all pixels after it.
Picture Draw() {
  Picture icon{32, 32, 4, {}};
  icon.pixels.reserve(32 * 32);
  for (std::string_view row : kRows) {
    for (char c : row) icon.pixels.push_back(Colour(c));
  }
  return icon;
}

}  // namespace

const Picture& AboutIcon() {
  // Drawn once, on the first call; initialization of a local static is thread-safe, which matters
  // because each user-interface thread may create its own dialog.
  static const Picture icon = Draw();
  return icon;
}

}  // namespace tolvane::about
