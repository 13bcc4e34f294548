# Opening a project with a million paint edits through the dispatcher; importing and opening
# images whose scans cost more than their size.
cv_add_benchmark(project_open_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_open_bench.cpp DEPS cv_app)
if(TARGET project_open_bench)
  target_include_directories(project_open_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/cv_image/tests)
endif()
