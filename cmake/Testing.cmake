include(GoogleTest)

# drawlink_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder; its headers are included as "<folder>/<file>.h" from the repo root.
function(drawlink_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  drawlink_warnings(${name})
endfunction()

# drawlink_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [BUS_PATH_CASES <gtest filter>])
# A GoogleTest executable whose cases are registered with CTest one by one. BUS_PATH_CASES registers the
# cases it names (a --gtest_filter pattern: those whose client attaches to a host) a second time, as
# bus_path.<case>, with the client's direct connection turned off. A case that never attaches would
# only run again unchanged.
function(drawlink_gtest name)
  cmake_parse_arguments(ARG "" "BUS_PATH_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  drawlink_warnings(${name})
  # A cross-built test lists its cases under Wine when ctest runs, so building needs no Wine prefix.
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST)
  endif()
  # NO_PRETTY_VALUES: a row's test name is its name generator's, without the printed parameter (for a
  # struct, its raw bytes, which differ from build to build), so `ctest -R` can pick a row by name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery} NO_PRETTY_VALUES PROPERTIES LABELS "${ARG_LABELS}")
  if(ARG_BUS_PATH_CASES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery} NO_PRETTY_VALUES TEST_PREFIX bus_path.
                         TEST_FILTER "${ARG_BUS_PATH_CASES}"
                         PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${DRAWLINK_BUS_PATH_ENV}")
  endif()
endfunction()

# The environment that keeps a client's calls on the bus (no direct connection to the host).
set(DRAWLINK_BUS_PATH_ENV "DRAWLINK_DIRECT=0")
