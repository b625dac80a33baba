// Reading a poller's config: TOML (toml++), checked in full before anything is opened. Every fault
// is reported once, with the line and column of the key or value at fault, in the order they
// stand in the file; a config with any fault yields none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/Config.h"

namespace tolvane::poll {

struct ConfigError {
  Where where;
  std::string message;
};

struct ReadOptions {
  // This build can talk to a broker; without it a config with [mqtt] is refused.
  bool mqttAvailable = false;
  // For the default client id, tolvane-<host name>.
  std::string hostName = "localhost";
};

struct ConfigResult {
  std::optional<Config> config;  // set only when errors is empty
  std::vector<ConfigError> errors;
};

// `file` names the text in the result and in messages.
ConfigResult ParseConfig(std::string_view text, const std::string& file,
                         const ReadOptions& options);
// Reads the file first; one that cannot be read is an error at 1:1.
ConfigResult ReadConfigFile(const std::string& path, const ReadOptions& options);

// "ERROR <file>:<line>:<column>: <message>"
std::string FormatConfigError(const std::string& file, const ConfigError& error);

}  // namespace tolvane::poll
