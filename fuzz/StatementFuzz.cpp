// The script host's statement parser on arbitrary lines: each line is parsed or refused with a
// SyntaxError that says what is wrong; nothing else may come out of it.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/FuzzInput.h"
#include "host/Statement.h"

namespace {

void ParseLine(std::string_view line) {
  try {
    tolvane::host::ParseStatement(line);
  } catch (const tolvane::host::SyntaxError&) {
    // Refused, with its reason: the host prints it and goes on with the next line.
  }
  try {
    tolvane::host::ParseValue(line);
  } catch (const tolvane::host::SyntaxError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // A script is read line by line; the whole input is one more line, newlines and all.
    ParseLine(text);
    while (!text.empty()) {
      const auto end = text.find('\n');
      ParseLine(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
  } catch (const std::exception& escaped) {
    tolvane::fuzz::Broken(std::string("the parser let out: ") + escaped.what());
  } catch (...) {
    tolvane::fuzz::Broken("the parser let out an exception of no known kind");
  }
  return 0;
}
