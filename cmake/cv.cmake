# Shared helpers for the library units.
#
# cv_add_library(<name> SOURCES ... [DEPS ...])
#   A static library with include/ as its public include folder.
# cv_add_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with CTest under the label "unit" (the quick loop:
#   ctest -L unit); tests run from the unit's tests/ folder so that fixtures can be named
#   relative to it.

function(cv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(cv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE CV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endfunction()

# cv_add_benchmark(<name> SOURCES ... [DEPS ...])
#   A Google Benchmark program. CTest runs it once in a quick mode (never as a timed test);
#   run it by hand for the real figures.
find_package(benchmark QUIET)
function(cv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT CV_BUILD_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(bench.${name} PROPERTIES LABELS bench ENVIRONMENT "CV_BENCH_QUICK=1")
endfunction()
