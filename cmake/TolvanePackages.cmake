# Lookups for what the tests, their peers and the benchmarks need from the machine. Every need must
# be listed in tools/debian-packages.txt, found or not, so that `make test` installs all the tests
# use; a need that is missing is an error that names its package and the make command that
# installs it (its group there). Each lookup takes FOR, the option
# that leaves out what needs it. The errors do not stop the configure, so one run names them all.

# NEED (e.g. python:serial_asyncio) is met if FOUND is true; WHO, if given, says what needs it.
function(_tolvane_need need found for)
  set(who "the build with ${for}=ON")
  if(ARGC GREATER 3)
    set(who "${ARGV3}")
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/tools/debian-packages.txt lines REGEX "^[^#]")
  set(packages)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields package group)
    # A package in two groups is listed twice; the first group's command is named.
    if(need IN_LIST fields AND NOT package IN_LIST packages)
      list(APPEND packages ${package})
      if(NOT command)
        set(command "make ${group}")
      endif()
    endif()
  endforeach()
  list(JOIN packages " " names)
  if(NOT packages)
    message(SEND_ERROR "No package in tools/debian-packages.txt lists ${need}, which ${who} "
                       "needs: add the Debian package that provides it there, so that make test "
                       "installs it.")
  elseif(NOT found)
    message(SEND_ERROR "${need} is missing, and ${who} needs it. Install the Debian package(s) "
                       "${names} (`${command}` does, as root), or configure with -D${for}=OFF to "
                       "leave out what needs it.")
  endif()
endfunction()

# find_package(PACKAGE [COMPONENTS ...]) for the imported TARGETS the build links.
function(tolvane_find_targets package)
  cmake_parse_arguments(A "" "FOR" "TARGETS;COMPONENTS" ${ARGN})
  if(A_COMPONENTS)
    find_package(${package} QUIET COMPONENTS ${A_COMPONENTS})
  else()
    find_package(${package} QUIET)
  endif()
  foreach(target IN LISTS A_TARGETS)
    set(found FALSE)
    if(TARGET ${target})
      set(found TRUE)
    endif()
    _tolvane_need(cmake:${target} ${found} ${A_FOR})
  endforeach()
endfunction()

# The pkg-config program, for the build and for tests that run it.
function(tolvane_find_pkg_config)
  cmake_parse_arguments(A "" "FOR" "" ${ARGN})
  find_package(PkgConfig QUIET)
  _tolvane_need(program:pkg-config "${PKG_CONFIG_FOUND}" ${A_FOR})
endfunction()

# pkg_check_modules(PREFIX IMPORTED_TARGET MODULE): the target PkgConfig::PREFIX.
function(tolvane_pkg_module prefix module)
  cmake_parse_arguments(A "" "FOR" "" ${ARGN})
  tolvane_find_pkg_config(FOR ${A_FOR})
  find_package(PkgConfig QUIET)  # for the variables pkg_check_modules reads, in this scope
  set(found FALSE)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(TARGET PkgConfig::${prefix})
      set(found TRUE)
    endif()
  endif()
  _tolvane_need(pkg-config:${module} ${found} ${A_FOR})
endfunction()

# The same, required only while the option FOR is on; otherwise looked for quietly, so that a
# build without the tests (make demo on a bare machine) uses the module when it is there.
function(tolvane_pkg_module_if prefix module)
  cmake_parse_arguments(A "" "FOR" "" ${ARGN})
  if(${A_FOR})
    tolvane_pkg_module(${prefix} ${module} FOR ${A_FOR})
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
endfunction()

# Runs the import statements of the Python script PEER with PYTHON, as the tests will run it:
# each module they load from outside the standard library must be listed, and present.
function(tolvane_python_peer peer)
  cmake_parse_arguments(A "" "FOR;PYTHON" "" ${ARGN})
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${peer})
  set(found FALSE)
  if(EXISTS ${A_PYTHON})
    set(found TRUE)
  endif()
  _tolvane_need(program:python3 ${found} ${A_FOR} "${name}, run by ${A_PYTHON},")
  if(NOT found)
    return()
  endif()
  execute_process(COMMAND ${A_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/peer_imports.py ${peer}
                  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "Could not check the imports of ${name} with ${A_PYTHON}:\n${errors}")
    return()
  endif()
  string(REGEX MATCHALL "[^\n]+" findings "${report}")
  foreach(finding IN LISTS findings)
    if(finding MATCHES "^missing ([^ ]+) (.*)$")
      _tolvane_need(python:${CMAKE_MATCH_1} FALSE ${A_FOR}
                    "${name} (for `${CMAKE_MATCH_2}`, run by ${A_PYTHON})")
    elseif(finding MATCHES "^uses (.*)$")
      _tolvane_need(python:${CMAKE_MATCH_1} TRUE ${A_FOR} "${name} (run by ${A_PYTHON})")
    else()
      message(SEND_ERROR "${name} cannot run under ${A_PYTHON}: ${finding}")
    endif()
  endforeach()
endfunction()

# A program a test runs; its path lands in the cache as VARIABLE.
function(tolvane_find_program variable name)
  cmake_parse_arguments(A "" "FOR" "" ${ARGN})
  find_program(${variable} ${name})
  set(found FALSE)
  if(${variable})
    set(found TRUE)
  endif()
  _tolvane_need(program:${name} ${found} ${A_FOR})
endfunction()

# A file a test reads or shows.
function(tolvane_find_file path)
  cmake_parse_arguments(A "" "FOR" "" ${ARGN})
  set(found FALSE)
  if(EXISTS ${path})
    set(found TRUE)
  endif()
  _tolvane_need(file:${path} ${found} ${A_FOR})
endfunction()
