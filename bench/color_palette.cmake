# Colour conversion and nearest-thread search: pixels per second.
cv_add_benchmark(color_palette_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_palette_bench.cpp
  DEPS cv_color cv_palette)
