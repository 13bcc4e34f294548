# The program: start-up (src/program/run.*) on the window shell (shell/CMakeLists.txt: the
# configuration, the embedded interface files and the window, the only GTK and WebKitGTK apart
# from the window tests here), the entry (main.cpp), the loopback test harness (harness/) and the
# tests that start the whole program (window_tests/).

if(NOT CV_BUILD_SHELL)
  return()
endif()

if(NOT TARGET cv_shell)
  message(FATAL_ERROR "corvane-studio: the program needs the window shell (cv_shell, shell/CMakeLists.txt), which is not defined")
endif()
if(NOT TARGET cv_app)
  message(FATAL_ERROR "corvane-studio: the program needs the command layer (cv_app, desktop/commands.cmake), which is not defined")
endif()

# --- Start-up and the program -------------------------------------------------------------------
# The dispatcher as the shell takes it (also the harness's, which has no window).
add_library(cv_shell_dispatcher STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/program/shell_dispatcher.cpp)
target_link_libraries(cv_shell_dispatcher PUBLIC cv_bridge cv_app)

add_library(cv_run STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/program/run.cpp)
target_link_libraries(cv_run PUBLIC cv_shell cv_shell_dispatcher cv_app cv_config Threads::Threads)

add_executable(corvane-studio ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(corvane-studio PRIVATE cv_run cv_embedded_ui)

# --- Tests ------------------------------------------------------------------------------------------
# Start-up failures (exit status 101, the reports on standard error, no window).
cv_add_test(cv_run_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_tests/run_test.cpp DEPS cv_run cv_embedded_ui)

# Every window test runs on a private Xvfb server of its own (window_tests/xvfb.sh). The window
# tests drive the window through GTK themselves.
find_program(CV_XVFB Xvfb)
set(_cv_window_tests ${CMAKE_CURRENT_SOURCE_DIR}/window_tests)
pkg_check_modules(CV_WINDOW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
# cv_window_test(<name> <timeout> <command...>): a window test, labelled "shell;xvfb", added only
# where Xvfb is found. A window keeps about two cores busy (the program and its web process), which
# ctest counts when it runs tests side by side.
function(cv_window_test name timeout)
  if(CV_XVFB)
    add_test(NAME ${name} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "shell;xvfb" PROCESSORS 2)
  endif()
endfunction()
# cv_window_program(<target> <source>): a window test program on the program's own start-up.
function(cv_window_program target source)
  add_executable(${target} ${_cv_window_tests}/${source})
  target_link_libraries(${target} PRIVATE cv_run cv_shell_testing cv_embedded_ui PkgConfig::CV_WINDOW_GTK)
endfunction()

# The real window under Xvfb: page, bridge, a command round trip, refusals, local storage
# across a restart, a screenshot (build folder: desktop/shell-smoke.png).
cv_window_program(cv-shell-smoke smoke_main.cpp)
cv_window_test(shell.window_smoke 240
  ${_cv_window_tests}/smoke.sh $<TARGET_FILE:cv-shell-smoke> ${CMAKE_CURRENT_BINARY_DIR}/shell-smoke.png)

# The output side of the real window under Xvfb: printing through GTK's print dialog to a PDF and
# the clipboard (screenshots and the printed page in the build folder: desktop/output-window/).
cv_window_program(cv-output-window output_window_main.cpp)
cv_window_test(shell.output_print 240
  ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-output-window> print
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/output-window)
# The whole way through the window with a photograph (bench/data/SOURCES.md).
cv_window_test(shell.output_flow 240
  ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-output-window> flow
  ${PROJECT_SOURCE_DIR}/bench/data/kodim23.png ${CMAKE_CURRENT_BINARY_DIR}/output-window)

# The editor's look in the real window, with its own fonts and scroll bars: the hints, the symbol
# picker, the motif grid and a layer's offset (screenshots in the build folder: desktop/look-window/).
cv_window_program(cv-look-window look_window_main.cpp)
cv_window_test(shell.look_window 240
  ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-look-window> look
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/look-window)
# Every screen in the real window at 800 x 600 and at 1440 x 900 (screenshots in the same folder);
# at 800 x 600 the toolbar's buttons are all inside the window.
cv_window_test(shell.look_screens 300
  ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-look-window> screens
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/look-window)
if(TEST shell.look_screens)
  set_tests_properties(shell.look_screens PROPERTIES ENVIRONMENT "CV_XVFB_SCREEN=1600x1000x24")
endif()

# Closing the real window: with unsaved work the close button, Ctrl+W and Ctrl+Q ask in the
# window's own dialog (also with the page hung); with none, the window closes at once.
cv_window_program(cv-close-window close_main.cpp)
cv_window_test(shell.close_window 300
  ${_cv_window_tests}/close_window.sh $<TARGET_FILE:cv-close-window>
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/close-window)

# What the page may not do to the stitcher's files and to the window: paths the user did not choose,
# names that are not UTF-8, the top frame leaving the interface (files in desktop/guard-window/).
cv_window_program(cv-guard-window guard_main.cpp)
foreach(phase paths frames)
  cv_window_test(shell.guard_${phase} 180
    ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-guard-window> ${phase}
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/guard-window)
endforeach()

# A photo dropped on the welcome screen in the real window reaches the chart setup: the drag comes
# from a GTK drag source of the test's own, moved by real pointer events of the X test extension
# (build folder: desktop/shell-drop.png).
pkg_check_modules(CV_XTST IMPORTED_TARGET xtst x11)
if(CV_XVFB AND CV_XTST_FOUND)
  add_executable(cv-drag-source ${_cv_window_tests}/drag_source.cpp)
  target_link_libraries(cv-drag-source PRIVATE PkgConfig::CV_WINDOW_GTK PkgConfig::CV_XTST)
  cv_window_test(shell.window_drop 120
    ${_cv_window_tests}/drop.sh $<TARGET_FILE:cv-shell-smoke> $<TARGET_FILE:cv-drag-source>
    ${PROJECT_SOURCE_DIR}/bench/data/kodim23.png ${CMAKE_CURRENT_BINARY_DIR}/shell-drop.png)
  # A dropped photo whose name is not UTF-8 is refused with the shell's message.
  cv_window_test(shell.guard_drop 120
    ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-guard-window> drop
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/guard-window $<TARGET_FILE:cv-drag-source>)
endif()

# The loopback test harness for the interface's browser tests (test-only; see its header).
add_executable(cv-harness ${CMAKE_CURRENT_SOURCE_DIR}/harness/harness.cpp)
target_link_libraries(cv-harness PRIVATE cv_bridge cv_shell_dispatcher cv_app cv_embedded_ui Threads::Threads)
cv_add_test(cv_harness_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/harness/harness_test.cpp DEPS cv_json)
target_compile_definitions(cv_harness_tests PRIVATE CV_HARNESS_EXE="$<TARGET_FILE:cv-harness>")
add_dependencies(cv_harness_tests cv-harness)

# The program itself starts under Xvfb and is still running a few seconds later (no start-up
# failure, nothing written to standard error).
cv_window_test(shell.program_starts 120
  ${_cv_window_tests}/program_starts.sh $<TARGET_FILE:corvane-studio>)

# The window's own thread stays free while the page sends one 100 MB call, 10,000 calls at once
# and a save of a million backstitches (the longest wait of a timer on its event loop under 0.2 s).
cv_window_program(cv-busy-window busy_window_main.cpp)
cv_window_test(shell.busy_window 300
  ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-busy-window> calls
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/busy-window)

# Typing in the real window as a person types, with real keys and clicks of the X test extension:
# every key typed before a click elsewhere is kept (screenshots in the build folder: desktop/typing-window/).
if(CV_XVFB AND CV_XTST_FOUND)
  cv_window_program(cv-typing-window typing_main.cpp)
  target_link_libraries(cv-typing-window PRIVATE PkgConfig::CV_XTST)
  cv_window_test(shell.typing_window 180
    ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-typing-window> typing
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/typing-window)
  # Typed 10, 20 and 30 ms a key and a click at once on another layer's row, a slider or a button,
  # ten times each: every key is kept, in the text layer's Content, a layer's name and the legend's
  # filter.
  foreach(phase content name filter)
    cv_window_test(shell.typing_${phase} 300
      ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-typing-window> ${phase}
      ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/typing-window)
  endforeach()
  # A page's dialogs never lock the person in: the window's close request (sent as a window
  # manager sends it) closes an alert or print dialog of a loop and the window, and a page shows
  # only a few dialogs in a row (screenshots in the build folder: desktop/dialogs-window/).
  cv_window_program(cv-dialogs-window dialogs_main.cpp)
  target_link_libraries(cv-dialogs-window PRIVATE PkgConfig::CV_XTST)
  # Addresses the page opens: only right after the person's press, one a press, and never holding
  # the window's thread (a stand-in default application of the test's own).
  cv_window_program(cv-links-window links_main.cpp)
  target_link_libraries(cv-links-window PRIVATE PkgConfig::CV_XTST)
  cv_window_test(shell.link_opens 180
    ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-links-window> opens
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/links-window)
  foreach(phase alerts prints limit)
    cv_window_test(shell.page_dialogs_${phase} 180
      ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-dialogs-window> ${phase}
      ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/dialogs-window)
  endforeach()
  # The page's tooltips hidden while a dialog holds the window, and after it until the pointer
  # moves (screenshots in the build folder: desktop/tooltips-window/).
  cv_window_program(cv-tooltips-window tooltips_main.cpp)
  target_link_libraries(cv-tooltips-window PRIVATE PkgConfig::CV_XTST)
  cv_window_test(shell.tooltips_window 180
    ${_cv_window_tests}/output_window.sh $<TARGET_FILE:cv-tooltips-window> tooltips
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/tooltips-window)
endif()

# The window's check of a chosen file and the command after it, while another user changes the
# name (needs root; skips without it).
cv_add_test(cv_window_check_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_check/swapped_names_test.cpp
  DEPS cv_shell_dispatcher cv_app)
target_compile_definitions(cv_window_check_tests PRIVATE CV_DISPATCH_EXE="$<TARGET_FILE:cv-dispatch>")
