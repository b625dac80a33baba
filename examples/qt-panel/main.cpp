// tolvane-panel [PORT] [--screenshot FILE]
//
// The operator panel of Panel.h on the device PORT (a tty, or the pty of `tolvane slave --pty`),
// opened at once when given. --screenshot saves the window once the third poll has shown the
// slave's values, and quits: for a display that nobody looks at (xvfb-run).
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

#include "Panel.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("tolvane-panel");
  QCommandLineParser options;
  options.setApplicationDescription("An operator panel on one Modbus RTU slave.");
  options.addHelpOption();
  options.addPositionalArgument("PORT", "The serial device to open (e.g. /dev/ttyUSB0).");
  const QCommandLineOption screenshot(
      "screenshot", "Save the window as FILE once values are shown, then quit.", "FILE");
  options.addOption(screenshot);
  options.process(app);
  const QStringList ports = options.positionalArguments();
  if (ports.size() > 1) options.showHelp(2);

  panel::Panel window(ports.value(0));
  window.show();
  if (options.isSet(screenshot)) {
    const QString file = options.value(screenshot);
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, [&window, watch, file] {
      if (window.Polls() < 3) return;
      watch->stop();
      const bool saved = window.grab().save(file, "PNG");
      std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save",
                   qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
    watch->start(100);
  }
  return app.exec();
}
