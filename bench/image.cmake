# Storing the working image: PNG encoding of a 768 × 512 photo (the import's wait).
cv_add_benchmark(image_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_bench.cpp DEPS cv_image)
if(TARGET image_bench)
  target_compile_definitions(image_bench PRIVATE CV_BENCH_PHOTO="${CMAKE_CURRENT_LIST_DIR}/data/kodim23.png")
endif()
