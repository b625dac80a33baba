// A dialog window drawn as text for a terminal: its frame and caption, its labels (wrapped to
// their width), pictures, rules and buttons, placed by their twip positions. Every line has the
// same display width, wide (East Asian) characters counted as two columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tolvane/platform/DialogWindow.h"

namespace tolvane::posix {

// Twips per terminal cell: an 8 x 16-pixel character cell.
inline constexpr int kTwipsPerColumn = 120;
inline constexpr int kTwipsPerRow = 240;

std::vector<std::string> DrawDialog(const DialogWindow& window);

// Columns that a UTF-8 text takes on a terminal: 2 for wide and full-width characters, 0 for
// combining marks and controls, 1 otherwise. Bytes that are not UTF-8 count 1 each.
int DisplayWidth(std::string_view utf8);

}  // namespace tolvane::posix
