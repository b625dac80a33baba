/*
 * Turns plain text and simple Markdown into roff source, line by line and without a syntax tree.
 * Text passes through Escape, directly or by way of Inline, before it is joined to roff requests;
 * Guarded comes after that, as the \& it adds would otherwise be escaped itself. MarkdownSection
 * cuts a section out still as Markdown, and MarkdownToRoff converts such a piece, handing code
 * blocks to Verbatim and the rest to Inline.
 */
#include "tools/man/Roff.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tolvane::tools::man {

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(from));
      break;
    }
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// A roff input line must not start with . or ' unless it is a request.
std::string Guarded(std::string line) {
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
  return line;
}

// The bytes of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// One UTF-8 sequence from `text` at `i`, as groff's \[uXXXX]; `i` moves to its last byte.
std::string Unicode(std::string_view text, std::size_t& i) {
  // The lead byte gives its low bits and each following byte six more. For E2 80 93 the length is
  // 3 and the mask 0x0F: code is 2, then 0x80, then 0x2013, written \[u2013]. A sequence cut off
  // by the end of the text stops early instead of reading past it.
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = SequenceLength(lead);
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + 1 < text.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\[u%04X]", static_cast<unsigned>(code));
  return buffer;
}

// Inline Markdown: `code` and **strong** in bold, [text](target) as its text.
std::string Inline(std::string_view text) {
  std::string out;
  bool strong = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      const std::size_t close = text.find('`', i + 1);
      if (close != std::string_view::npos) {
        out += "\\fB" + Escape(text.substr(i + 1, close - i - 1)) + "\\fP";
        i = close;
        continue;
      }
    }
    if (text.substr(i, 2) == "**") {
      out += strong ? "\\fP" : "\\fB";
      strong = !strong;
      ++i;
      continue;
    }
    if (text[i] == '[') {
      const std::size_t close = text.find("](", i);
      const std::size_t end = close == std::string_view::npos ? close : text.find(')', close);
      if (end != std::string_view::npos && text.find('\n', i) > end) {
        out += Inline(text.substr(i + 1, close - i - 1));
        i = end;
        continue;
      }
    }
    // Whole sequences go to Escape, since a lone byte of one would be turned into a character of
    // its own.
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
    out += Escape(text.substr(i, length));
    i += length - 1;
  }
  if (strong) out += "\\fP";
  return out;
}

// Splits a table row at its pipes, starting after the first one. A pipe inside backticks belongs
// to the cell: "| `a|b` | c |" gives "`a|b`" and "c". A cell is stored when its closing pipe is
// met, so text after the last pipe is dropped.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '`') code = !code;
    if (row[i] == '|' && !code) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The number of #s when a space follows them, else 0: "## Files" gives 2, "#x" and "##" give 0.
int Level(const std::string& line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  return n > 0 && n < line.size() && line[n] == ' ' ? static_cast<int>(n) : 0;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      out += Unicode(text, i);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Verbatim(std::string_view text) {
  std::string out = ".nf\n";
  for (const std::string& line : Lines(text)) out += Guarded(Escape(line)) + "\n";
  return out + ".fi\n";
}

std::string MarkdownSection(std::string_view markdown, std::string_view heading) {
  const std::vector<std::string> lines = Lines(markdown);
  std::string out;
  int level = 0;
  bool fence = false;
  for (const std::string& line : lines) {
    // Inside a fence a line starting with # is part of the code shown, so it neither opens nor
    // ends a section.
    if (line.starts_with("```")) fence = !fence;
    const int here = fence ? 0 : Level(line);
    if (level == 0) {
      if (here > 0 && std::string_view(line).substr(here + 1) == heading) level = here;
      continue;
    }
    if (here > 0 && here <= level) break;
    out += line + "\n";
  }
  return out;
}

std::string MarkdownToRoff(std::string_view markdown) {
  const std::vector<std::string> lines = Lines(markdown);
  std::string out;
  bool inParagraph = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) {
      inParagraph = false;
      continue;
    }
    if (line.starts_with("```")) {
      std::string block;
      while (++i < lines.size() && !lines[i].starts_with("```")) block += lines[i] + "\n";
      // The loop above stops on the closing fence, which the outer ++i then passes; an unclosed
      // block runs to the end of the text.
      out += ".PP\n.RS 4\n" + Verbatim(block) + ".RE\n";
      inParagraph = false;
    } else if (Level(line) > 0) {
      out += ".SS \"" + Inline(line.substr(Level(line) + 1)) + "\"\n";
      inParagraph = false;
    } else if (line.starts_with("|")) {
      // Rows are matched to the header by position, cells beyond it being left out. Under Key,
      // Type, Default, a row of a, int, 5 becomes the tag a, then "Type: int", a line break and
      // "Default: 5".
      const std::vector<std::string> header = Cells(line);
      ++i;  // the |---| row
      while (i + 1 < lines.size() && lines[i + 1].starts_with("|")) {
        const std::vector<std::string> cells = Cells(lines[++i]);
        out += ".TP\n" + Guarded(Inline(cells.empty() ? "" : cells[0])) + "\n";
        // Two columns are a term and its text; more are labelled by their headers.
        for (std::size_t k = 1; k < cells.size() && k < header.size(); ++k) {
          if (k > 1) out += ".br\n";
          out +=
              Guarded(Inline(header.size() == 2 ? cells[k] : header[k] + ": " + cells[k])) + "\n";
        }
      }
      inParagraph = false;
    } else if (line.starts_with("- ")) {
      out += ".IP \\(bu 2\n" + Guarded(Inline(line.substr(2))) + "\n";
      // Lines that follow without a blank one belong to the item; a .PP before them would end its
      // indent.
      inParagraph = true;
    } else {
      if (!inParagraph) out += ".PP\n";
      // roff breaks the output line at leading spaces, so the indent of a continuation line is
      // dropped.
      const std::size_t indent = line.find_first_not_of(' ');
      out += Guarded(Inline(line.substr(indent))) + "\n";
      inParagraph = true;
    }
  }
  return out;
}

}  // namespace tolvane::tools::man
