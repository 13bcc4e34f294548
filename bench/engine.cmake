# Chart generation (preprocess + quantise + build) and the nearest-centre assignment.
cv_add_benchmark(engine_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
  DEPS cv_image cv_quantize cv_pattern cv_palette)
