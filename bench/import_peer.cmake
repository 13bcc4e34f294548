# Import + generation through cv-dispatch against a command-line resize-and-quantise pipeline
# (run by hand for the figures: bench/import_vs_peer.sh build/desktop/cv-dispatch bench/data/kodim23.png).
if(CV_BUILD_BENCH)
  add_test(NAME bench.import_vs_peer
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/import_vs_peer.sh $<TARGET_FILE:cv-dispatch>
                   ${CMAKE_CURRENT_LIST_DIR}/data/kodim23.png)
  set_tests_properties(bench.import_vs_peer PROPERTIES LABELS bench ENVIRONMENT "CV_BENCH_QUICK=1")
endif()
