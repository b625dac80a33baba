// The Qt object as a QML type: RegisterQmlTypes() makes `import Tolvane` give ModbusObject, with
// its enumerations (ModbusObject.Open, ModbusObject.BPS__19200) and signals. QML does not create
// one, since it needs its loop and ports: the program makes it and hands it in, as a required
// property of the root object, say:
//
//   tolvane::qt::RegisterQmlTypes();
//   engine.setInitialProperties({{"modbus", QVariant::fromValue(&modbus)}});
//
// Header only: a program that includes it links Qt6::Qml; the binding itself does not.
#pragma once

#include <QtQml/qqml.h>

#include "tolvane/qt/ModbusObject.h"

namespace tolvane::qt {

inline void RegisterQmlTypes(const char* uri = "Tolvane") {
  qmlRegisterUncreatableType<ModbusObject>(
      uri, 1, 0, "ModbusObject", "a ModbusObject is made in C++ on its loop, with its ports");
}

}  // namespace tolvane::qt
