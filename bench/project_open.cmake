# Opening a project with a million paint edits through the dispatcher.
if(TARGET cv_app)
  cv_add_benchmark(project_open_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_open_bench.cpp DEPS cv_app)
endif()
