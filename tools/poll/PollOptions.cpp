/*
 * Turns the words after `poll` into a PollOptions in one pass from left to right, stopping at the
 * first bad one with a message in `error`. Each word is first split at its `=` if it is a long
 * option; two small lambdas then either fetch an option's value or refuse one it does not take.
 * What is left over is the single CONFIG.
 */
#include "tools/poll/PollOptions.h"

#include <charconv>
#include <cmath>

namespace tolvane::tools {

namespace {

// A positive number of seconds, to the millisecond.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& out) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  // `ptr != end` refuses trailing text such as "5s", and the finite check refuses "inf" and "nan",
  // which from_chars reads as numbers.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(seconds) ||
      seconds < 0.001 || seconds > 31'536'000) {
    return false;
  }
  // Rounds to the nearest millisecond: 1.5 gives 1500 and 0.0016 gives 2. The lower bound above
  // means the result is at least 1.
  out = std::chrono::milliseconds(std::llround(seconds * 1000));
  return true;
}

}  // namespace

std::optional<PollOptions> ParsePollOptions(const std::vector<std::string>& args,
                                            std::string& error) {
  PollOptions options;
  bool haveConfig = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    // Splits at the first `=` only, so `--port=a=b` becomes `--port` with the value "a=b".
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    const auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like: `--for --once` reads "--once" as the
      // seconds and is refused.
      value = args[++i];
      return true;
    };
    const auto flag = [&](bool& target) {
      if (value) {
        error = arg + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      if (!flag(options.help)) return std::nullopt;
    } else if (arg == "--once") {
      if (!flag(options.once)) return std::nullopt;
    } else if (arg == "--check") {
      if (!flag(options.check)) return std::nullopt;
    } else if (arg == "--for" || arg == "--stats") {
      if (!takeValue()) return std::nullopt;
      std::chrono::milliseconds span{};
      if (!ParseSeconds(*value, span)) {
        error = arg + ": '" + *value + "' is not a number of seconds from 0.001 to 31536000";
        return std::nullopt;
      }
      (arg == "--for" ? options.runFor : options.stats) = span;
    } else if (arg == "--port") {
      if (!takeValue()) return std::nullopt;
      const std::size_t eq = value->find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value->size()) {
        error = "--port: '" + *value + "' is not LINE=SPEC";
        return std::nullopt;
      }
      options.ports.emplace_back(value->substr(0, eq), value->substr(eq + 1));
    } else if (arg == "--pcap") {
      if (!takeValue()) return std::nullopt;
      if (value->empty()) {
        error = "--pcap needs a file";
        return std::nullopt;
      }
      options.pcap = *value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (haveConfig) {
      error = "one CONFIG only, not also '" + arg + "'";
      return std::nullopt;
    } else {
      haveConfig = true;
      options.config = arg;
    }
  }
  // `--help` alone is enough, but the words after it are still checked.
  if (!haveConfig && !options.help) {
    error = "CONFIG is missing";
    return std::nullopt;
  }
  return options;
}

}  // namespace tolvane::tools
