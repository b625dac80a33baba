#include "support/XServer.h"

#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/Shell.h"

namespace tolvane::testing {

namespace {

std::string Cookie() {
  std::random_device random;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(random() & 0xFF));
    hex += byte;
  }
  return hex;
}

}  // namespace

XServer::XServer(int dpi) {
  const std::string authority = folder_.Path("Xauthority");
  const std::string cookie = Cookie();
  // The server takes every cookie in its file, whatever display an entry names; clients look
  // for their display's, added once the server has chosen it.
  RunShellOrThrow(std::string(TOLVANE_XAUTH) + " -f " + authority + " add :0 . " + cookie);
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      TOLVANE_XVFB, "-displayfd", "1", "-auth", authority, "-screen", "0",
      std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-dpi", std::to_string(dpi),
      "-nolisten", "tcp",
      // Without it the server forgets the root's resources when its last client leaves.
      "-noreset"});
  const auto number = server_->ReadLine(std::chrono::seconds(20));
  if (!number || number->empty()) {
    server_->Wait(std::chrono::seconds(5));
    throw std::runtime_error("XServer: Xvfb did not start: " + server_->Errors());
  }
  display_ = ":" + *number;
  RunShellOrThrow(std::string(TOLVANE_XAUTH) + " -f " + authority + " add " + display_ + " . " +
                  cookie);
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("XAUTHORITY", authority.c_str(), 1);
  RunShellOrThrow(std::string(TOLVANE_XPROP) +
                  " -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t" +
                  std::to_string(dpi) + "'");
}

XServer::~XServer() {
  server_->Signal(SIGTERM);
  server_->Wait(std::chrono::seconds(10));
}

}  // namespace tolvane::testing
