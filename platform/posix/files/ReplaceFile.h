// Writing a small file whole, so that it holds either its old text or the new one and never a part.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::posix {

// Writes `text` to a temporary file in path's folder and renames it over path; `durable` also
// flushes the data and the rename to disk. The new file keeps the old one's permissions, or takes
// the usual ones for a new file. Throws std::system_error ("cannot write: ..." or "cannot
// replace: ...") when it cannot; path is then as it was and no temporary file is left.
void ReplaceFile(const std::string& path, std::string_view text, bool durable);

}  // namespace tolvane::posix
