# Start-up of the real window under Xvfb: time to map and until the welcome screen is complete
# (run by hand for the figures: bench/window_start.sh build/desktop/corvane-studio).
if(TARGET corvane-studio AND CV_BUILD_BENCH AND CV_XVFB)
  add_test(NAME bench.window_start COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_start.sh $<TARGET_FILE:corvane-studio>)
  set_tests_properties(bench.window_start PROPERTIES LABELS "bench;xvfb" ENVIRONMENT "CV_BENCH_QUICK=1" TIMEOUT 120)
endif()
