/*
 * Pins the exact roff text made from plain strings, verbatim blocks and Markdown, and how one
 * section is cut out of a Markdown page.
 */
#include "tools/man/Roff.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace TOLVANE_TEST_FILE {

using namespace tolvane::tools::man;

// The output is compared whole, newlines included; the name only labels a failure.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

// What roff would read otherwise: a backslash starts an escape, '-' may print as a hyphen, a line
// that starts with '.' or '\'' is a request, and bytes beyond ASCII need a named glyph.
TEST(RoffTest, EscapeKeepsTextAsText) {
  // Glyph names carry the decoded code point, not the bytes: C3 97 is 3 * 64 + 0x17 = 0xD7, padded
  // to four digits.
  const Case cases[] = {
      {"plain", "tolvane poll", "tolvane poll"},
      {"options", "--port LINE=SPEC", "\\-\\-port LINE=SPEC"},
      {"backslash", "a\\nb", "a\\enb"},
      {"two-byte", "raw \xC3\x97 scale", "raw \\[u00D7] scale"},
      {"three-byte", "110 \xE2\x80\xA6 256000", "110 \\[u2026] 256000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.name;
}

TEST(RoffTest, VerbatimGuardsRequests) {
  const std::string text = ".hidden\n'quoted\n  --trace  a\\b\n\nlast\n";
  const std::string roff = Verbatim(text);
  // \& prints nothing but keeps the dot or quote off the line start, so the indented line needs
  // none.
  EXPECT_EQ(roff, ".nf\n\\&.hidden\n\\&'quoted\n  \\-\\-trace  a\\eb\n\nlast\n.fi\n");
}

TEST(RoffTest, MarkdownSectionEndsAtTheNextHeadingOfItsLevel) {
  const std::string markdown =
      "# Page\n## The config\nkeys\n```\n## not a heading\n```\n### Faults\nfaults\n## Next\nno\n";
  // The fenced ## does not end the section and the deeper ### stays inside; the heading line
  // itself is left out.
  EXPECT_EQ(MarkdownSection(markdown, "The config"),
            "keys\n```\n## not a heading\n```\n### Faults\nfaults\n");
  EXPECT_EQ(MarkdownSection(markdown, "Absent"), "");
}

TEST(RoffTest, MarkdownBecomesParagraphsTaggedRowsAndBlocks) {
  // A | inside backticks does not split a cell. With three columns the later cells are labelled by
  // their headers; with two the text stands bare.
  const Case cases[] = {
      {"paragraph", "One `key` and\n[a link](ports.md).\n", ".PP\nOne \\fBkey\\fP and\na link.\n"},
      {"table", "| Key | Default | Values |\n|---|---|---|\n| `a|b` | `\"-\"` | 1 to 2 |\n",
       ".TP\n\\fBa|b\\fP\nDefault: \\fB\"\\-\"\\fP\n.br\nValues: 1 to 2\n"},
      {"terms", "| File | What it is |\n|---|---|\n| `/etc` | configs |\n",
       ".TP\n\\fB/etc\\fP\nconfigs\n"},
      {"code", "```\n.x = 1\n```\n", ".PP\n.RS 4\n.nf\n\\&.x = 1\n.fi\n.RE\n"},
      {"list", "- one\n- two\n", ".IP \\(bu 2\none\n.IP \\(bu 2\ntwo\n"},
      {"heading", "### Faults\n", ".SS \"Faults\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkdownToRoff(c.in), c.out) << c.name;
}

}  // namespace TOLVANE_TEST_FILE
}  // namespace
