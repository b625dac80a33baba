// Text into roff for the manual pages: escaping, verbatim blocks, and the small part of Markdown
// that docs/ is written in (headings, paragraphs, lists, tables, code blocks, inline code, links).
#pragma once

#include <string>
#include <string_view>

namespace tolvane::tools::man {

// `text` as roff text: backslashes, hyphens and anything beyond ASCII escaped, and a line that
// would start with a control character kept as text.
std::string Escape(std::string_view text);
// `text` shown line for line, as a terminal prints it (a no-fill block).
std::string Verbatim(std::string_view text);

// The body of the Markdown section headed `heading` (its line without the #s), up to the next
// heading of the same or a higher level; empty when there is none.
std::string MarkdownSection(std::string_view markdown, std::string_view heading);
// Markdown as roff: paragraphs, each heading as .SS, a table's rows as tagged paragraphs.
std::string MarkdownToRoff(std::string_view markdown);

}  // namespace tolvane::tools::man
