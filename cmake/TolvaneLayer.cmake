# tolvane_layer(NAME DIR dir... [DEPS lib...] [NO_INSTALL])
# One static library per layer of the house plan, built from every .cpp in its folders. Public
# headers live in include/tolvane/ (generated ones in the build tree's include/tolvane/) and are
# included as "tolvane/<layer>/X.h"; a layer's private headers stay beside its sources and are
# never installed.
function(tolvane_layer name)
  cmake_parse_arguments(L "NO_INSTALL" "" "DIR;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS L_DIR)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(target tolvane_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} PUBLIC ${L_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  add_library(Tolvane::${name} ALIAS ${target})
  if(NOT L_NO_INSTALL)
    set_property(GLOBAL APPEND PROPERTY TOLVANE_INSTALLED_LAYERS ${target})
  endif()
endfunction()
