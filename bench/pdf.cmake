# The printable chart: building and serialising the PDF of a large chart with every section.
cv_add_benchmark(pdf_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_bench.cpp DEPS cv_pdf)
