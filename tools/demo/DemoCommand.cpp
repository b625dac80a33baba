// tolvane demo: the slave simulator on a pseudo-terminal inside this process, and the script host
// driving a control pointed at it through a short narrated session. No hardware, no options.
#include <cstdio>
#include <string>

#include "host/ScriptHost.h"
#include "slave/SlaveServer.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/posix/EpollLoop.h"
#include "tools/Commands.h"
#include "tools/Usage.h"

namespace tolvane::tools {

namespace {

// The simulator damages its seventh reply (the read of three holding registers below), so that the
// control resends it once and then succeeds.
constexpr unsigned kDamagedReply = 7;

constexpr const char* kScript[] = {
    "echo Tolvane demo: a Modbus RTU master talking to the built-in slave simulator",
    "CommPort = COM1",
    "BaudRate = BPS__19200",
    "Parity = Even",
    "DataBit = DataBit_8",
    "StopBit = StopBit_1",
    "RespondTimeOut = 500",
    "OpenPort",
    "echo Write coils 0 to 9 and read them back",
    "FC0F_ForceMultiCoils_0X 1 0 10 [true,false,true,true,false,false,true,true,true,false]",
    "wait",
    "FC01_ReadCoilStatus_0X 1 0 10",
    "wait",
    "echo Switch coil 3 off, read discrete inputs 0 to 7 (the odd ones are on)",
    "FC05_ForceSingleCoil_0X 1 3 false",
    "wait",
    "FC02_ReadInputStatus_1X 1 0 8",
    "wait",
    "echo Write holding registers, then mask-write register 1: (258 AND 0xF2) OR (0x25 AND NOT "
    "0xF2)",
    "FC10_PresetMultiRegisters_4X 1 0 3 [10,258,-1]",
    "wait",
    "FC16_MaskWriteRegister_4X 1 1 0x00F2 0x0025",
    "wait",
    "echo The next reply arrives damaged: the control resends the query and reports the second "
    "reply",
    "echo while it reports, CommStatus still shows the query outstanding: 2002, resent",
    "on FC03ReadHoldingRegisterRespond4X print CommStatus",
    "FC03_ReadHoldingRegister_4X 1 0 3",
    "wait",
    "off FC03ReadHoldingRegisterRespond4X",
    "FC06_PresetSingleRegister_4X 1 2 4660",
    "wait",
    "echo Input register k holds k",
    "FC04_ReadInputRegister_3X 1 100 3",
    "wait",
    "echo A raw query: read holding register 2, the reply comes back unparsed",
    "DirectSendData [0x01,0x03,0x00,0x02,0x00,0x01,0x25,0xCA]",
    "wait",
    "echo Slave 9 does not exist: the query times out after RespondTimeOut",
    "FC03_ReadHoldingRegister_4X 9 0 1",
    "wait",
    "ClosePort",
    "echo Done",
};

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int DemoCommand(int argc, char** argv) {
  if (argc > 0) {
    const std::string arg = argv[0];
    if (arg == "--help" || arg == "-h") {
      PrintHelp("demo");
      return 0;
    }
    std::fprintf(stderr, "tolvane demo: unknown argument '%s'\nusage: tolvane demo\n", argv[0]);
    return 2;
  }
  try {
    posix::EpollLoop loop;
    slave::PseudoTerminal pty;
    slave::SlaveServer server(loop, {pty.Fd(), slave::kPtySilence}, 1, {.corrupt = kDamagedReply});
    host::ScriptOptions options;
    options.ports.Map(1, pty.Path());
    host::ScriptHost host(loop, options, PrintLine);
    host.OnSettled([&loop] { loop.Stop(); });
    for (const char* statement : kScript) {
      PrintLine(std::string("> ") + statement);
      host.Feed(statement);
      // The loop runs only while a statement waits, as the narration shows.
      while (!host.Idle() && !host.QuitRequested()) loop.Run();
      if (host.QuitRequested()) break;
    }
    return host.ExitStatus();
  } catch (const RuntimeFailure& failure) {
    std::fprintf(stderr, "tolvane demo: %s\n", failure.Description().c_str());
    return 1;
  }
}

}  // namespace tolvane::tools
