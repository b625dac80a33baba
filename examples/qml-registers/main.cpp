// qml-registers PORT [--screenshot FILE]
//
// Input registers of slave 1 in a QML window (Main.qml), read by the control's Qt object on Qt's
// own loop; a QGuiApplication, with no widgets. --screenshot saves the window once the third read
// has shown its values, and quits: for a display that nobody looks at (xvfb-run).
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#include "tolvane/platform/qt/QtLoop.h"
#include "tolvane/qt/ModbusObject.h"
#include "tolvane/qt/QmlTypes.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName("qml-registers");
  QCommandLineParser options;
  options.setApplicationDescription("Input registers of a Modbus RTU slave in a QML window.");
  options.addHelpOption();
  options.addPositionalArgument("PORT", "The serial device or tcp://HOST:PORT to open.");
  const QCommandLineOption screenshot(
      "screenshot", "Save the window as FILE after the third read, then quit.", "FILE");
  options.addOption(screenshot);
  options.process(app);
  if (options.positionalArguments().size() != 1) options.showHelp(2);

  tolvane::qt::QtLoop loop;
  tolvane::qt::ModbusObject modbus(
      loop, tolvane::posix::PortMap(1, options.positionalArguments().front().toStdString()));
  modbus.setDataBit(tolvane::qt::ModbusObject::EnumDataBit::DataBit_8);
  modbus.setRespondTimeOut(1000);

  tolvane::qt::RegisterQmlTypes();
  QQmlApplicationEngine engine;
  engine.setInitialProperties({{"modbus", QVariant::fromValue(&modbus)}});
  engine.load(QUrl("qrc:/qml-registers/Main.qml"));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
  if (!window) return 1;

  if (options.isSet(screenshot)) {
    const QString file = options.value(screenshot);
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, [window, watch, file] {
      if (window->property("reads").toInt() < 3) return;
      watch->stop();
      const bool saved = window->grabWindow().save(file, "PNG");
      std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save",
                   qPrintable(file));
      QGuiApplication::exit(saved ? 0 : 1);
    });
    watch->start(100);
  }
  modbus.OpenPort();  // a failure is told in the window's status line
  return app.exec();
}
