# The poller (`tolvane poll`) reads its config with toml++ (Debian's libtomlplusplus-dev), used
# header-only so that the program needs no toml++ library at run time. The tests drive the
# poller, so with them it must be found; without them it is built when found, and a build without
# it (make demo on a bare machine) answers `tolvane poll` with the package to install.
# Sets TOLVANE_POLL_BUILD and the target tolvane_toml.
set(TOLVANE_POLL_BUILD OFF)
if(TOLVANE_TESTS)
  tolvane_find_targets(tomlplusplus TARGETS tomlplusplus::tomlplusplus FOR TOLVANE_TESTS)
else()
  find_package(tomlplusplus QUIET)
endif()
if(TARGET tomlplusplus::tomlplusplus)
  get_target_property(_tolvane_toml_include tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
  add_library(tolvane_toml INTERFACE)
  target_include_directories(tolvane_toml SYSTEM INTERFACE ${_tolvane_toml_include})
  target_compile_definitions(tolvane_toml INTERFACE TOML_HEADER_ONLY=1)
  set(TOLVANE_POLL_BUILD ON)
endif()
