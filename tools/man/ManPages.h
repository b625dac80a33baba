// The manual pages of the tolvane program, made from the usage texts of tools/Usage.cpp and the
// pages of docs/, so that neither can say what the other does not.
#pragma once

#include <string>

namespace tolvane::tools::man {

// What the pages are made of besides the usage texts: files of the source tree, read whole.
struct Sources {
  std::string pollDocs;     // docs/poll.md
  std::string mqttDocs;     // docs/mqtt.md
  std::string serviceDocs;  // docs/service.md
  std::string example;      // examples/poll.toml
};

// tolvane(1): the synopsis, then every sub-command's help, then the service.
std::string ProgramPage(const Sources& sources);
// tolvane-poll.toml(5): the poller's config.
std::string ConfigPage(const Sources& sources);

}  // namespace tolvane::tools::man
