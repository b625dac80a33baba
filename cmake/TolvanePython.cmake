# TOLVANE_PYTHON: the Python module (bindings/python/) for the system Python, /usr/bin/python3
# (TOLVANE_PYTHON_EXECUTABLE).
#   OFF   not built
#   ON    built; what it needs must be there (named by package when missing)
#   AUTO  built when what it needs is found, except with the tests on, where it is ON: a test
#         run must not pass with the binding's tests left out because a package is missing
# Sets TOLVANE_PYTHON_BUILD. Targets of find_package(Python) are made global, since the module,
# the stub generator and the tests all use them.
set(TOLVANE_PYTHON AUTO CACHE STRING "Build the Python module: ON, OFF or AUTO (on when found)")
set_property(CACHE TOLVANE_PYTHON PROPERTY STRINGS ON OFF AUTO)
set(TOLVANE_PYTHON_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
    "The Python the module is built for (setup.py gives the one that runs pip)")
set(TOLVANE_PYTHON_BUILD OFF)

if(NOT TOLVANE_PYTHON STREQUAL "OFF")
  set(_required OFF)
  if(TOLVANE_PYTHON STREQUAL "ON" OR TOLVANE_TESTS)
    set(_required ON)
  endif()
  set(Python_EXECUTABLE ${TOLVANE_PYTHON_EXECUTABLE})
  set(PYBIND11_FINDPYTHON ON)
  find_package(Python 3 QUIET COMPONENTS Interpreter Development GLOBAL)
  set(_found OFF)
  if(TARGET Python::Module AND TARGET Python::Python)
    # pybind11 looks Python up again and stops the configure when it lacks it: only asked now.
    find_package(pybind11 CONFIG QUIET)
    if(TARGET pybind11::module AND TARGET pybind11::embed)
      set(_found ON)
    endif()
  endif()
  if(_required)
    _tolvane_need(program:python3 "${Python_Interpreter_FOUND}" TOLVANE_PYTHON)
    foreach(target Python::Module Python::Python pybind11::module pybind11::embed)
      set(_has FALSE)
      if(TARGET ${target})
        set(_has TRUE)
      endif()
      _tolvane_need(cmake:${target} ${_has} TOLVANE_PYTHON)
    endforeach()
  endif()
  set(TOLVANE_PYTHON_BUILD ${_found})
endif()
