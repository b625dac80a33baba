// Reads ten holding registers from a Modbus RTU slave and prints them when the reply arrives.
//
//   read_registers DEVICE [SLAVE]      e.g. read_registers /dev/ttyUSB0 1
//
// The line runs at 9600 baud, even parity, 8 data bits, 1 stop bit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tolvane/control/Modbus.h"
#include "tolvane/host/Site.h"
#include "tolvane/platform/port/LoopTimer.h"
#include "tolvane/platform/posix/ConsoleDesktop.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tolvane/platform/posix/PortMap.h"
#include "tolvane/platform/posix/SerialPort.h"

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
    std::fprintf(stderr, "usage: read_registers DEVICE [SLAVE]\n");
    return 2;
  }
  const int slave = argc == 3 ? std::atoi(argv[2]) : 1;
  if (slave < 1 || slave > 247) {
    std::fprintf(stderr, "read_registers: SLAVE must be 1 to 247\n");
    return 2;
  }

  posix::EpollLoop loop;
  posix::PortMap ports;
  ports.Map(1, argv[1]);
  // Failures of the control (a port that does not open) arrive as message boxes.
  posix::ConsoleDesktop desktop([](const std::string& line) { std::puts(line.c_str()); }, false);
  host::Site site(std::make_unique<posix::SerialPort>(loop, ports),
                  std::make_unique<port::LoopTimer>(loop), desktop, true);
  Modbus& modbus = site.Control();
  Printer printer;
  modbus.Advise(&printer);

  modbus.DataBit(EnumDataBit::DataBit_8);
  modbus.RespondTimeOut(1000);
  modbus.OpenPort();
  if (modbus.FC03_ReadHoldingRegister_4X(static_cast<std::uint8_t>(slave), 0, 10) == 0) {
    std::fprintf(stderr, "read_registers: the query was not sent\n");
    return 1;
  }
  // The reply or the timeout ends the query; the bound only guards against a stuck line.
  loop.RunUntil([&] { return printer.done; }, loop.Now() + std::chrono::seconds(5));
  return printer.ok ? 0 : 1;
}
