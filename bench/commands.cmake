# Chart generation through the dispatcher.
if(TARGET cv_app)
  cv_add_benchmark(commands_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_bench.cpp DEPS cv_app)
endif()
