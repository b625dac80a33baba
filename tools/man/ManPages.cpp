/*
 * Builds the two manual pages as roff strings, appending one section after another and reading no
 * files itself. Text comes from the command table, which gives the synopsis and each sub-command's
 * help, from Markdown sections picked out of the docs pages by their headings, and from fixed roff
 * written here. Help texts and the example go in verbatim, docs sections through the Markdown
 * converter. A docs section that is missing or empty throws, so a page is returned whole or not at
 * all.
 */
#include "tools/man/ManPages.h"

#include <stdexcept>
#include <string_view>

#include "tolvane/Version.h"
#include "tools/Usage.h"
#include "tools/man/Roff.h"

namespace tolvane::tools::man {

namespace {

// The page's header: no date, so that the same tree makes the same page.
std::string Title(std::string_view name, int section, std::string_view manual) {
  return ".TH " + std::string(name) + " " + std::to_string(section) + " \"\" \"tolvane " +
         std::string(kVersion) + "\" \"" + std::string(manual) + "\"\n" +
         // Left-aligned and unhyphenated: option names and keys are cut nowhere.
         ".ad l\n.nh\n";
}

// A section of a docs page that the man page cannot do without.
std::string Required(std::string_view markdown, std::string_view file, std::string_view heading) {
  // MarkdownSection gives an empty string both for a heading that is not there and for one
  // followed at once by the next heading of its level, so both throw.
  std::string section = MarkdownSection(markdown, heading);
  if (section.empty()) {
    throw std::runtime_error(std::string(file) + " has no section \"" + std::string(heading) +
                             "\"");
  }
  return MarkdownToRoff(section);
}

// The synopsis lines as tolvane --help prints them, without the indent they have there.
std::string Synopsis() {
  std::string text;
  for (const CommandUsage& command : Commands()) {
    std::string_view lines = command.synopsis;
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      // Just two spaces go, so a continuation line keeps the rest of its indent: four spaces in
      // the table become two on the page.
      if (line.starts_with("  ")) line.remove_prefix(2);
      text += std::string(line) + "\n";
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
  }
  return text + "tolvane --help | --version\n";
}

}  // namespace

std::string ProgramPage(const Sources& sources) {
  std::string page = Title("TOLVANE", 1, "User Commands");
  page += ".SH NAME\ntolvane \\- " + Escape(ProgramTitle()) + "\n";
  page += ".SH SYNOPSIS\n" + Verbatim(Synopsis());
  page +=
      ".SH DESCRIPTION\n.B tolvane\nis one program with sub-commands. Each has its section "
      "below, as\n.B tolvane\n.I COMMAND\n.B \\-\\-help\nprints it.\n";
  page += ".SH COMMANDS\n";
  for (const CommandUsage& command : Commands()) {
    page += ".SS \"tolvane " + std::string(command.name) + "\"\n";
    page += Escape(BriefOf(command)) + ".\n";
    page += ".PP\n" + Verbatim(command.help);
  }
  page += ".SH SERVICE\n" + Required(sources.serviceDocs, "docs/service.md", "The service");
  page += ".SH FILES\n" + Required(sources.serviceDocs, "docs/service.md", "Files");
  page += ".SH \"SEE ALSO\"\n.BR tolvane\\-poll.toml (5),\n.BR systemctl (1)\n";
  return page;
}

std::string ConfigPage(const Sources& sources) {
  // Title writes the name as it gets it, so the hyphen comes already escaped.
  std::string page = Title("TOLVANE\\-POLL.TOML", 5, "File Formats");
  page += ".SH NAME\ntolvane\\-poll.toml \\- the config of tolvane poll\n";
  page += ".SH SYNOPSIS\n/etc/tolvane/\\fINAME\\fP.toml\n";
  page +=
      ".SH DESCRIPTION\n.B tolvane poll\nreads the lines, devices and points it polls from a "
      "TOML file, checked whole before any port is opened\n(\\fBtolvane poll\\fP \\fICONFIG\\fP "
      "\\fB\\-\\-check\\fP prints its read plan).\n";
  page += Required(sources.pollDocs, "docs/poll.md", "The config");
  // Headings are compared as raw Markdown, so the backticks belong to the name looked for.
  page += ".SH MQTT\n" + Required(sources.mqttDocs, "docs/mqtt.md", "The `[mqtt]` table");
  page += ".SH EXAMPLE\n" + Verbatim(sources.example);
  page += ".SH \"SEE ALSO\"\n.BR tolvane (1)\n";
  return page;
}

}  // namespace tolvane::tools::man
