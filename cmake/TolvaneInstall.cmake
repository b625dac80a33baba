# make install: the tolvane program, the layer libraries, their headers, a CMake package and a
# pkg-config file, so that find_package(Tolvane) and pkg-config --libs tolvane both work.
include(CMakePackageConfigHelpers)

get_property(layers GLOBAL PROPERTY TOLVANE_INSTALLED_LAYERS)
install(TARGETS ${layers} tolvane EXPORT TolvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Only the public tree: what embedding the control needs. The Qt headers come with the Qt
# component, below.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tolvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        PATTERN "*.in" EXCLUDE PATTERN "qt" EXCLUDE)
install(DIRECTORY ${PROJECT_BINARY_DIR}/include/tolvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TolvaneTargets NAMESPACE Tolvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvane)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TolvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TolvaneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvane)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TolvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TolvaneConfig.cmake ${PROJECT_BINARY_DIR}/TolvaneConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvane)

# Link order for pkg-config: highest layer first.
set(TOLVANE_PC_LIBS "")
foreach(layer tolvane_host tolvane_control tolvane_about tolvane_posix tolvane_port tolvane_loop
              tolvane_codec tolvane_platform)
  if(layer IN_LIST layers)
    get_target_property(kind ${layer} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      string(APPEND TOLVANE_PC_LIBS " -l${layer}")
    endif()
  endif()
endforeach()
# The prefix is found from the .pc file's own place, so that an install with --prefix or DESTDIR
# still points at its own headers and libraries.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TOLVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TOLVANE_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" TOLVANE_PC_PREFIX "\${pcfiledir}/${TOLVANE_PC_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tolvane.pc.in ${PROJECT_BINARY_DIR}/tolvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tolvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Qt component: the Qt loop and desktop, the binding, their headers, find_package(Tolvane
# COMPONENTS Qt) with its own export, and pkg-config tolvane-qt.
if(TARGET tolvane_qt)
  install(TARGETS tolvane_qtplatform tolvane_qt EXPORT TolvaneQtTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Qt
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tolvane/qt
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane COMPONENT Qt)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tolvane/platform/qt
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane/platform COMPONENT Qt)
  install(EXPORT TolvaneQtTargets NAMESPACE Tolvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvane
          COMPONENT Qt)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tolvane-qt.pc.in ${PROJECT_BINARY_DIR}/tolvane-qt.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tolvane-qt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT Qt)
endif()
