# Chart generation through the dispatcher.
find_package(PNG REQUIRED)
cv_add_benchmark(commands_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_bench.cpp DEPS cv_app PNG::PNG)
if(TARGET commands_bench)
  target_compile_definitions(commands_bench PRIVATE CV_BENCH_PHOTO="${CMAKE_CURRENT_LIST_DIR}/data/kodim23.png")
endif()
