# Storing the working image: PNG encoding of a 768 × 512 photo (the import's wait); decoding a
# large PNG with and without a colour profile to convert.
find_package(ZLIB REQUIRED)
pkg_check_modules(CV_BENCH_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
cv_add_benchmark(image_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_bench.cpp
                 DEPS cv_image PkgConfig::CV_BENCH_LCMS2 ZLIB::ZLIB)
if(TARGET image_bench)
  target_compile_definitions(image_bench PRIVATE CV_BENCH_PHOTO="${CMAKE_CURRENT_LIST_DIR}/data/kodim23.png")
endif()
