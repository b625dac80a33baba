// Reads ten holding registers with the control's Qt object and prints them: a program without
// widgets (a QCoreApplication, as a service is), whose reply arrives as a signal on Qt's own loop.
// A failure the control traps (a port that does not open) arrives as errorOccurred and in the
// log, never as a message box.
//
//   qt_read_registers PORT [SLAVE]      e.g. qt_read_registers /dev/ttyUSB0 1
//                                            qt_read_registers tcp://gateway:4001 1
//
// The line runs at 9600 baud, even parity, 8 data bits, 1 stop bit. Exit status 0 once the values
// are printed, 1 when the read or the port fails, 2 for a bad argument.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"

using tolvane::qt::ModbusObject;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qt_read_registers PORT [SLAVE]\n");
    return 2;
  }
  const int slave = argc == 3 ? std::atoi(argv[2]) : 1;
  if (slave < 1 || slave > 247) {
    std::fprintf(stderr, "qt_read_registers: SLAVE must be 1 to 247\n");
    return 2;
  }

  // The control runs on Qt's own loop, through the adapter of this thread.
  tolvane::qt::QtLoop loop;
  ModbusObject modbus(loop, tolvane::posix::PortMap(1, argv[1]));
  QObject::connect(&modbus, &ModbusObject::errorOccurred,
                   [](qint32 number, const QString& routine, const QString& description) {
                     std::fprintf(stderr, "qt_read_registers: %d in %s: %s\n", number,
                                  qPrintable(routine), qPrintable(description));
                     QCoreApplication::exit(1);
                   });
  QObject::connect(&modbus, &ModbusObject::stateChanged,
                   [](ModbusObject::State state, const QString& reason) {
                     if (state == ModbusObject::State::Lost) {
                       std::fprintf(stderr, "qt_read_registers: %s\n", qPrintable(reason));
                     }
                   });
  QObject::connect(&modbus, &ModbusObject::FC03ReadHoldingRegisterRespond4X,
                   [](qint32 id, qint16 status, qint16, const QList<qint16>& data, qint16) {
                     if (status != tolvane::kStatusGoodReply) {
                       std::printf("query %d failed with status %d\n", id, status);
                       QCoreApplication::exit(1);
                       return;
                     }
                     for (qsizetype i = 0; i < data.size(); ++i) {
                       std::printf("register %lld = %d\n", static_cast<long long>(i), data[i]);
                     }
                     QCoreApplication::exit(0);
                   });
  modbus.setDataBit(ModbusObject::EnumDataBit::DataBit_8);
  modbus.setRespondTimeOut(1000);
  modbus.OpenPort();
  if (modbus.state() == ModbusObject::State::Closed) return 1;  // errorOccurred has said why
  if (modbus.FC03_ReadHoldingRegister_4X(static_cast<quint8>(slave), 0, 10) == 0) {
    std::fprintf(stderr, "qt_read_registers: the query was not sent\n");
    return 1;
  }
  return app.exec();
}
