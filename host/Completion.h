// Tab completion for a statement being typed: the names that may stand where the cursor is and
// begin with the word typed there. It knows the shape of statements and the type library, nothing
// of the editor that asks.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvane::host {

struct Completion {
  // Where the word being completed begins; it ends at the cursor. A word is a run of ASCII
  // letters, digits and underscores, possibly empty.
  std::size_t start = 0;
  // The names that begin with the word, ignoring case, spelled as declared, each once: statement
  // words, members, events, enumeration members, true and false, dialog buttons, as the place
  // takes them. Empty where no name can stand (a number, the text of echo or save, a comment).
  std::vector<std::string_view> names;
};

Completion CompleteStatement(std::string_view line, std::size_t cursor);

// The longest start that every name shares, ignoring case, spelled as in the first name.
std::string_view CommonStart(const std::vector<std::string_view>& names);

}  // namespace tolvane::host
