# Opening a project with a million paint edits through the dispatcher and in a fresh command
# driver, as a project of 20 image layers is too; importing and opening images whose scans cost
# more than their size.
cv_add_benchmark(project_open_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_open_bench.cpp DEPS cv_app)
if(TARGET project_open_bench)
  target_include_directories(project_open_bench PRIVATE ${PROJECT_SOURCE_DIR}/libs/cv_image/tests)
  # The whole-process opens run the command driver itself.
  add_dependencies(project_open_bench cv-dispatch)
  target_compile_definitions(project_open_bench PRIVATE CV_DISPATCH_PROGRAM="$<TARGET_FILE:cv-dispatch>")
endif()
