// tolvane_man SOURCE_DIR OUT_DIR: writes OUT_DIR/man1/tolvane.1 and man5/tolvane-poll.toml.5, made
// from the usage texts built into it and the docs pages under SOURCE_DIR. Run by the build.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/man/ManPages.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tolvane_man SOURCE_DIR OUT_DIR\n", stderr);
    return 2;
  }
  try {
    const fs::path source = argv[1];
    const fs::path out = argv[2];
    using tolvane::tools::man::Sources;
    const Sources sources{.pollDocs = ReadWhole(source / "docs/poll.md"),
                          .mqttDocs = ReadWhole(source / "docs/mqtt.md"),
                          .serviceDocs = ReadWhole(source / "docs/service.md"),
                          .example = ReadWhole(source / "examples/poll.toml")};
    // Laid out as a man path, so that MANPATH=OUT_DIR finds them before they are installed.
    fs::create_directories(out / "man1");
    fs::create_directories(out / "man5");
    WriteWhole(out / "man1/tolvane.1", tolvane::tools::man::ProgramPage(sources));
    WriteWhole(out / "man5/tolvane-poll.toml.5", tolvane::tools::man::ConfigPage(sources));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tolvane_man: %s\n", failure.what());
    return 1;
  }
  return 0;
}
