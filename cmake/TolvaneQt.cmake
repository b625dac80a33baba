# TOLVANE_QT: the Qt loop adapter and desktop (platform/qt), the Qt binding (bindings/qt) and the
# panel example. ON needs Qt 6; AUTO (the default) is ON while the tests are, so that no Qt test
# goes missing unseen, and otherwise builds them when Qt 6 is found. Sets TOLVANE_QT_BUILD. The
# QML example is built where Qt Quick is found too (always with the tests); the binding needs
# only Qt Widgets.
set(TOLVANE_QT AUTO CACHE STRING "Build the Qt adapter, binding and panel: ON, OFF or AUTO")
set_property(CACHE TOLVANE_QT PROPERTY STRINGS ON OFF AUTO)

set(TOLVANE_QT_BUILD OFF)
if(TOLVANE_QT STREQUAL "AUTO" AND NOT TOLVANE_TESTS)
  find_package(Qt6 6.2 QUIET COMPONENTS Widgets)
  find_package(X11 QUIET)
  if(TARGET Qt6::Widgets AND TARGET X11::xcb)
    set(TOLVANE_QT_BUILD ON)
    find_package(Qt6 QUIET COMPONENTS Quick)
  endif()
elseif(TOLVANE_QT)  # ON, or AUTO with the tests
  tolvane_find_targets(Qt6 COMPONENTS Widgets TARGETS Qt6::Widgets FOR TOLVANE_QT)
  tolvane_find_targets(X11 TARGETS X11::xcb FOR TOLVANE_QT)
  if(TOLVANE_TESTS)
    tolvane_find_targets(Qt6 COMPONENTS Qml Quick TARGETS Qt6::Qml Qt6::Quick FOR TOLVANE_QT)
  else()
    find_package(Qt6 QUIET COMPONENTS Quick)
  endif()
  set(TOLVANE_QT_BUILD ON)
endif()

if(TOLVANE_QT_BUILD)
  # Public headers that hold Q_OBJECT classes live apart from their sources, so moc is told.
  tolvane_layer(qtplatform DIR platform/qt DEPS tolvane_loop tolvane_port tolvane_platform Qt6::Widgets
                NO_INSTALL)
  target_link_libraries(tolvane_qtplatform PRIVATE X11::xcb)
  tolvane_layer(qt DIR bindings/qt DEPS tolvane_host tolvane_posix tolvane_qtplatform Qt6::Widgets
                NO_INSTALL)
  file(GLOB qt_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tolvane/qt/*.h)
  target_sources(tolvane_qt PRIVATE ${qt_headers})
  set_target_properties(tolvane_qtplatform tolvane_qt PROPERTIES AUTOMOC ON)
endif()
