// Reads ten holding registers with the control's Qt object and prints them: the reply arrives as
// a signal on Qt's own loop, with no loop of this program's.
//
//   qt_read_registers DEVICE [SLAVE]      e.g. qt_read_registers /dev/ttyUSB0 1
//
// The line runs at 9600 baud, even parity, 8 data bits, 1 stop bit. A port that does not open
// shows the control's message box.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qt_read_registers DEVICE [SLAVE]\n");
    return 2;
  }
  const int slave = argc == 3 ? std::atoi(argv[2]) : 1;
  if (slave < 1 || slave > 247) {
    std::fprintf(stderr, "qt_read_registers: SLAVE must be 1 to 247\n");
    return 2;
  }

  // The control runs on Qt's own loop, through the adapter of this thread.
  tolvane::qt::QtLoop loop;
  tolvane::qt::ModbusObject modbus(loop, tolvane::posix::PortMap(1, argv[1]));
  using tolvane::qt::ModbusObject;
  QObject::connect(&modbus, &ModbusObject::FC03ReadHoldingRegisterRespond4X,
                   [](qint32 id, qint16 status, qint16, const QList<qint16>& data, qint16) {
                     if (status != tolvane::kStatusGoodReply) {
                       std::printf("query %d failed with status %d\n", id, status);
                       QApplication::exit(1);
                       return;
                     }
                     for (qsizetype i = 0; i < data.size(); ++i) {
                       std::printf("register %lld = %d\n", static_cast<long long>(i), data[i]);
                     }
                     QApplication::exit(0);
                   });
  modbus.setDataBit(static_cast<qint32>(tolvane::EnumDataBit::DataBit_8));
  modbus.setRespondTimeOut(1000);
  modbus.OpenPort();
  if (modbus.FC03_ReadHoldingRegister_4X(static_cast<quint8>(slave), 0, 10) == 0) {
    std::fprintf(stderr, "qt_read_registers: the query was not sent\n");
    return 1;
  }
  return app.exec();
}
