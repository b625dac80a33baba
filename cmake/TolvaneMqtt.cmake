# The poller's broker client (poll/mqtt/), on libmosquitto. The tests run it against a real
# broker, so with them it must be found; without them (make demo on a bare machine) it is built
# when found, and the poller then goes without MQTT. TOLVANE_MQTT_BUILD says which.
if(TOLVANE_TESTS)
  tolvane_pkg_module(MOSQUITTO libmosquitto FOR TOLVANE_TESTS)
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MOSQUITTO QUIET IMPORTED_TARGET libmosquitto)
  endif()
endif()
set(TOLVANE_MQTT_BUILD OFF)
if(TARGET PkgConfig::MOSQUITTO)
  set(TOLVANE_MQTT_BUILD ON)
  tolvane_layer(mqtt DIR poll/mqtt DEPS tolvane_platform PkgConfig::MOSQUITTO NO_INSTALL)
endif()
