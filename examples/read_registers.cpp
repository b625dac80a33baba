// Reads ten holding registers from a Modbus RTU slave and prints them when the reply arrives.
//
//   read_registers PORT [SLAVE]      e.g. read_registers /dev/ttyUSB0 1
//
// PORT is any port spec of `tolvane run --com`: a device, or tcp://HOST:PORT.
//
// The line runs at 9600 baud, even parity, 8 data bits, 1 stop bit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tolvane/control/Modbus.h"
#include "tolvane/host/LineSite.h"
#include "tolvane/platform/port/PortSpec.h"
#include "tolvane/platform/posix/ConsoleDesktop.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace {

// The control reports each outcome as an event; this program cares about one.
class Printer : public tolvane::ModbusEvents {
 public:
  void FC03ReadHoldingRegisterRespond4X(std::int32_t TransactionID, std::int16_t CommStatus,
                                        std::int16_t, const std::vector<std::int16_t>& RegisterData,
                                        std::int16_t) override {
    done = true;
    ok = CommStatus == tolvane::kStatusGoodReply;
    if (!ok) {
      std::printf("query %d failed with status %d\n", TransactionID, CommStatus);
      return;
    }
    for (std::size_t i = 0; i < RegisterData.size(); ++i) {
      std::printf("register %zu = %d\n", i, RegisterData[i]);
    }
  }
  bool done = false;
  bool ok = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: read_registers PORT [SLAVE]\n");
    return 2;
  }
  const int slave = argc == 3 ? std::atoi(argv[2]) : 1;
  if (slave < 1 || slave > 247) {
    std::fprintf(stderr, "read_registers: SLAVE must be 1 to 247\n");
    return 2;
  }

  std::string error;
  const auto spec = port::ParsePortSpec(argv[1], error);
  if (!spec) {
    std::fprintf(stderr, "read_registers: %s: %s\n", argv[1], error.c_str());
    return 2;
  }

  posix::EpollLoop loop;
  // Failures of the control (a port that does not open) arrive as message boxes.
  posix::ConsoleDesktop desktop([](const std::string& line) { std::puts(line.c_str()); }, false);
  Printer printer;
  host::LineSetup setup;  // 9600 baud, even parity, 8 data bits, 1 stop bit
  setup.respondTimeOut = 1000;
  host::LineSite site(loop, *spec, desktop, &printer, {.setup = setup});
  Modbus& modbus = site.Control();
  modbus.OpenPort();
  if (modbus.FC03_ReadHoldingRegister_4X(static_cast<std::uint8_t>(slave), 0, 10) == 0) {
    std::fprintf(stderr, "read_registers: the query was not sent\n");
    return 1;
  }
  // The reply or the timeout ends the query; the bound only guards against a stuck line.
  loop.RunUntil([&] { return printer.done; }, loop.Now() + std::chrono::seconds(5));
  return printer.ok ? 0 : 1;
}
