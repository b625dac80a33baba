# The poller's broker client (poll/mqtt/), on libmosquitto. The tests run it against a real
# broker, so with them it must be found; without them (make demo on a bare machine) it is built
# when found, and the poller then goes without MQTT. TOLVANE_MQTT_BUILD says which.
tolvane_pkg_module_if(MOSQUITTO libmosquitto FOR TOLVANE_TESTS)
set(TOLVANE_MQTT_BUILD OFF)
if(TARGET PkgConfig::MOSQUITTO)
  set(TOLVANE_MQTT_BUILD ON)
  tolvane_layer(mqtt DIR poll/mqtt DEPS tolvane_platform PkgConfig::MOSQUITTO NO_INSTALL)
endif()
