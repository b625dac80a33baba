# Test programs. Each GoogleTest program of tests/ is made by one call:
#
#   tolvane_add_test(NAME SOURCE... [LINK target...] [ENVIRONMENT VAR=value...]
#                    [PRECOMPILED owner|NONE] [BATCH n])
#
# ctest lists a program's cases when it runs and runs each case in a process of its own, for
# 120 s at most; `ctest -R` or the program's --gtest_filter picks cases by name.
#
# BATCH n compiles the sources n to a translation unit (a unity build), so that what they
# instantiate alike (GoogleTest's and gmock's templates, the library's headers) is compiled once a
# batch instead of once a file. Each file keeps its helpers, its using-declarations and its cases
# in a namespace of its own,
#   namespace { namespace TOLVANE_TEST_FILE { ... } }
# which CMake names uniquely a file, so that no file sees, hides or overloads another's names.
#
# A test program's own sources are compiled as test code: optimised for debugging (-Og: every
# check and access stays as written; the sanitized build's own level there) with line tables
# (-g1: a failure's backtrace names its lines), on a header precompiled once per build folder
# that holds GoogleTest, gmock and the standard headers the tests use most. The code under test
# keeps the build's own flags. The precompiled header is made by an owner target
# (tolvane_test_precompiled); the default one, tolvane_testpch, is made here. A test whose
# flags differ from its owner's in what a precompiled header depends on (-O, -g, -fPIC) fails to
# compile with -Winvalid-pch, so a mismatch cannot slip by.

# A Debug build (-O0 -g, for the debugger) keeps its flags for the tests too.
# A sanitized build compiles them as it compiles the library.
if(TOLVANE_SANITIZE)
  set(TOLVANE_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:${TOLVANE_SANITIZE_OPTIMIZE};-g1>")
else()
  set(TOLVANE_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")
endif()

# tolvane_test_precompiled(OWNER [LINK target...] HEADERS header...)
# An object library whose only job is the precompiled header of the tests that name it: compiled
# as they are (position-independent as an executable, unless LINK makes it -fPIC as Qt does).
function(tolvane_test_precompiled owner)
  cmake_parse_arguments(P "" "" "LINK;HEADERS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header's own translation unit.\n")
  add_library(${owner} OBJECT ${source})
  target_link_libraries(${owner} PRIVATE GTest::gmock ${P_LINK})
  set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE}
                                          "${TOLVANE_TEST_CODE_OPTIONS}")
  target_precompile_headers(${owner} PRIVATE ${P_HEADERS})
endfunction()

function(tolvane_add_test name)
  cmake_parse_arguments(T "" "PRECOMPILED;BATCH" "LINK;ENVIRONMENT" ${ARGN})
  if(NOT T_PRECOMPILED)
    set(T_PRECOMPILED tolvane_testpch)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LINK})
  target_compile_definitions(${name} PRIVATE TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             TOLVANE_CXX_COMPILER="${CMAKE_CXX_COMPILER}")
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE "${TOLVANE_TEST_CODE_OPTIONS}")
  if(NOT T_PRECOMPILED STREQUAL "NONE")
    target_precompile_headers(${name} REUSE_FROM ${T_PRECOMPILED})
  endif()
  if(T_BATCH)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${T_BATCH}
                                             UNITY_BUILD_UNIQUE_ID TOLVANE_TEST_FILE)
  endif()
  # NO_PRETTY_VALUES: a case is listed by its name, not by a dump of its parameter's bytes.
  if(T_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "${T_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()

tolvane_test_precompiled(tolvane_testpch HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <optional>
  <string> <string_view> <thread> <vector>)
