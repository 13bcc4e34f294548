# Writing and reading a project file with four photo-sized image layers.
find_package(PNG)
if(PNG_FOUND)
  cv_add_benchmark(doc_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/doc_bench.cpp DEPS cv_doc PNG::PNG)
endif()
