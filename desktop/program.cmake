# The program: application configuration (config/), embedded interface files, the window shell
# (shell/, the only place with GTK and WebKitGTK), start-up (src/lib/run.*), the entry
# (main.cpp), the loopback test harness and their tests.

if(NOT CV_BUILD_SHELL)
  return()
endif()

pkg_check_modules(CV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CV_EMBED_BROTLIENC_T REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

set(_cv_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_cv_gen})

# --- Default window icon: the application icon at 32 × 32, rendered from the logo ------------
find_program(CV_RSVG_CONVERT rsvg-convert)
set(_cv_icon_svg ${PROJECT_SOURCE_DIR}/web/src/assets/logo.svg)
if(CV_RSVG_CONVERT)
  set(_cv_icon_png ${_cv_gen}/icon-32.png)
  add_custom_command(
    OUTPUT ${_cv_icon_png}
    COMMAND ${CV_RSVG_CONVERT} -w 32 -h 32 -o ${_cv_icon_png} ${_cv_icon_svg}
    DEPENDS ${_cv_icon_svg}
    COMMENT "Rendering the 32 x 32 window icon"
    VERBATIM)
else()
  set(_cv_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png)
endif()
add_custom_command(
  OUTPUT ${_cv_gen}/default_icon.cpp
  COMMAND cv-embed icon ${_cv_gen}/default_icon.cpp ${_cv_icon_png}
  DEPENDS cv-embed ${_cv_icon_png}
  COMMENT "Embedding the default window icon"
  VERBATIM)

# --- Application configuration ----------------------------------------------------------------
add_library(cv_config STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/config/src/access.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/src/assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/src/app_config.cpp
  ${_cv_gen}/default_icon.cpp)
target_include_directories(cv_config PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/config/include)
target_link_libraries(cv_config PUBLIC cv_json PRIVATE PkgConfig::CV_BROTLIDEC)

# --- Embedded interface files ------------------------------------------------------------------
# The interface build (web/dist) when the web target exists and has produced an entry page,
# else the placeholder page in shell/fallback. cv-embed rewrites its output only on change and
# keeps a copy of the embedded files in generated/embedded_ui for the tests.
set(_cv_fallback_ui ${PROJECT_SOURCE_DIR}/shell/fallback)
if(TARGET cv_web)
  set(_cv_ui_dir ${PROJECT_SOURCE_DIR}/web/dist)
else()
  set(_cv_ui_dir ${_cv_fallback_ui})
endif()
set(_cv_ui_cpp ${_cv_gen}/embedded_ui.cpp)
add_custom_target(cv_embed_ui
  COMMAND cv-embed files ${_cv_ui_cpp} ${_cv_ui_dir} --fallback ${_cv_fallback_ui} --snapshot ${_cv_gen}/embedded_ui
  BYPRODUCTS ${_cv_ui_cpp}
  DEPENDS cv-embed
  COMMENT "Embedding the interface files"
  VERBATIM)
if(TARGET cv_web)
  add_dependencies(cv_embed_ui cv_web)
endif()
add_library(cv_embedded_ui STATIC ${_cv_ui_cpp})
target_link_libraries(cv_embedded_ui PUBLIC cv_config)
add_dependencies(cv_embedded_ui cv_embed_ui)

# --- Bridge routing (no toolkit) and the window shell ---------------------------------------------
# The shell sees none of the command layer: start-up hands it the dispatcher (cv_shell_dispatcher).
add_library(cv_bridge STATIC ${PROJECT_SOURCE_DIR}/shell/src/bridge.cpp)
target_include_directories(cv_bridge PUBLIC ${PROJECT_SOURCE_DIR}/shell/include)
target_link_libraries(cv_bridge PUBLIC cv_config cv_json)

pkg_check_modules(CV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gtk+-unix-print-3.0 webkit2gtk-4.1)
set(_cv_shell_src ${PROJECT_SOURCE_DIR}/shell/src/gtk)
add_library(cv_shell STATIC
  ${_cv_shell_src}/window.cpp ${_cv_shell_src}/scheme.cpp ${_cv_shell_src}/bridge_glue.cpp
  ${_cv_shell_src}/dialogs.cpp ${_cv_shell_src}/navigation.cpp ${_cv_shell_src}/printing.cpp
  ${_cv_shell_src}/drops.cpp ${_cv_shell_src}/close.cpp)
target_link_libraries(cv_shell PUBLIC cv_bridge PRIVATE PkgConfig::CV_GTK)

# What the window tests drive the window with: their hooks, input, scripts in the page, the print
# dialog's answers (test-only; the program never links it).
add_library(cv_shell_testing STATIC ${PROJECT_SOURCE_DIR}/shell/testing/test_input.cpp)
target_include_directories(cv_shell_testing PUBLIC ${PROJECT_SOURCE_DIR}/shell/testing/include PRIVATE ${_cv_shell_src})
target_link_libraries(cv_shell_testing PUBLIC cv_shell PRIVATE PkgConfig::CV_GTK)

# Configuration, access table and embedded files.
cv_add_test(cv_config_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/access_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/assets_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/config/tests/config_test.cpp
  DEPS cv_config cv_embedded_ui OpenSSL::Crypto PkgConfig::CV_EMBED_BROTLIENC_T)
# Bridge routing and the service argument records, against a stand-in command handler.
cv_add_test(cv_bridge_tests
  SOURCES ${PROJECT_SOURCE_DIR}/shell/tests/bridge_test.cpp
  DEPS cv_bridge)

if(NOT TARGET cv_app)
  message(FATAL_ERROR "corvane-studio: the program needs the command layer (cv_app, desktop/commands.cmake), which is not defined")
endif()

# --- Start-up and the program -------------------------------------------------------------------
# The dispatcher as the shell takes it (also the harness's, which has no window).
add_library(cv_shell_dispatcher STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell_dispatcher.cpp)
target_link_libraries(cv_shell_dispatcher PUBLIC cv_bridge cv_app)

add_library(cv_run STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/run.cpp)
target_link_libraries(cv_run PUBLIC cv_shell cv_shell_dispatcher cv_app cv_config Threads::Threads)

add_executable(corvane-studio ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(corvane-studio PRIVATE cv_run cv_embedded_ui)

# --- Tests ------------------------------------------------------------------------------------------
# Start-up failures (exit status 101, the reports on standard error, no window).
cv_add_test(cv_run_tests SOURCES ${PROJECT_SOURCE_DIR}/shell/tests/run_test.cpp DEPS cv_run cv_embedded_ui)

# Every window test runs on a private Xvfb server of its own (shell/tests/xvfb.sh).
find_program(CV_XVFB Xvfb)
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
  add_executable(${target} ${PROJECT_SOURCE_DIR}/shell/tests/${source})
  target_link_libraries(${target} PRIVATE cv_run cv_shell_testing cv_embedded_ui PkgConfig::CV_GTK)
endfunction()

# The real window under Xvfb: page, bridge, a command round trip, refusals, local storage
# across a restart, a screenshot (build folder: desktop/shell-smoke.png).
cv_window_program(cv-shell-smoke smoke_main.cpp)
cv_window_test(shell.window_smoke 240
  ${PROJECT_SOURCE_DIR}/shell/tests/smoke.sh $<TARGET_FILE:cv-shell-smoke> ${CMAKE_CURRENT_BINARY_DIR}/shell-smoke.png)

# The output side of the real window under Xvfb: printing through GTK's print dialog to a PDF and
# the clipboard (screenshots and the printed page in the build folder: desktop/output-window/).
cv_window_program(cv-output-window output_window_main.cpp)
cv_window_test(shell.output_print 240
  ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-output-window> print
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/output-window)
# The whole way through the window with a photograph (bench/data/SOURCES.md).
cv_window_test(shell.output_flow 240
  ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-output-window> flow
  ${PROJECT_SOURCE_DIR}/bench/data/kodim23.png ${CMAKE_CURRENT_BINARY_DIR}/output-window)

# The editor's look in the real window, with its own fonts and scroll bars: the hints, the symbol
# picker, the motif grid and a layer's offset (screenshots in the build folder: desktop/look-window/).
cv_window_program(cv-look-window look_window_main.cpp)
cv_window_test(shell.look_window 240
  ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-look-window> look
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/look-window)
# Every screen in the real window at 800 x 600 and at 1440 x 900 (screenshots in the same folder);
# at 800 x 600 the toolbar's buttons are all inside the window.
cv_window_test(shell.look_screens 300
  ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-look-window> screens
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/look-window)
if(TEST shell.look_screens)
  set_tests_properties(shell.look_screens PROPERTIES ENVIRONMENT "CV_XVFB_SCREEN=1600x1000x24")
endif()

# Closing the real window: with unsaved work the close button, Ctrl+W and Ctrl+Q ask in the
# window's own dialog (also with the page hung); with none, the window closes at once.
cv_window_program(cv-close-window close_main.cpp)
cv_window_test(shell.close_window 300
  ${PROJECT_SOURCE_DIR}/shell/tests/close_window.sh $<TARGET_FILE:cv-close-window>
  ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/close-window)

# What the page may not do to the stitcher's files and to the window: paths the user did not choose,
# names that are not UTF-8, the top frame leaving the interface (files in desktop/guard-window/).
cv_window_program(cv-guard-window guard_main.cpp)
foreach(phase paths frames)
  cv_window_test(shell.guard_${phase} 180
    ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-guard-window> ${phase}
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/guard-window)
endforeach()

# A photo dropped on the welcome screen in the real window reaches the chart setup: the drag comes
# from a GTK drag source of the test's own, moved by real pointer events of the X test extension
# (build folder: desktop/shell-drop.png).
pkg_check_modules(CV_XTST IMPORTED_TARGET xtst x11)
if(CV_XVFB AND CV_XTST_FOUND)
  add_executable(cv-drag-source ${PROJECT_SOURCE_DIR}/shell/tests/drag_source.cpp)
  target_link_libraries(cv-drag-source PRIVATE PkgConfig::CV_GTK PkgConfig::CV_XTST)
  cv_window_test(shell.window_drop 120
    ${PROJECT_SOURCE_DIR}/shell/tests/drop.sh $<TARGET_FILE:cv-shell-smoke> $<TARGET_FILE:cv-drag-source>
    ${PROJECT_SOURCE_DIR}/bench/data/kodim23.png ${CMAKE_CURRENT_BINARY_DIR}/shell-drop.png)
  # A dropped photo whose name is not UTF-8 is refused with the shell's message.
  cv_window_test(shell.guard_drop 120
    ${PROJECT_SOURCE_DIR}/shell/tests/output_window.sh $<TARGET_FILE:cv-guard-window> drop
    ${PROJECT_SOURCE_DIR}/web/e2e/fixtures/fox.png ${CMAKE_CURRENT_BINARY_DIR}/guard-window $<TARGET_FILE:cv-drag-source>)
endif()

# The loopback test harness for the interface's browser tests (test-only; see its header).
add_executable(cv-harness ${PROJECT_SOURCE_DIR}/shell/harness/harness.cpp)
target_link_libraries(cv-harness PRIVATE cv_bridge cv_shell_dispatcher cv_app cv_embedded_ui Threads::Threads)
cv_add_test(cv_harness_tests SOURCES ${PROJECT_SOURCE_DIR}/shell/tests/harness_test.cpp DEPS cv_json)
target_compile_definitions(cv_harness_tests PRIVATE CV_HARNESS_EXE="$<TARGET_FILE:cv-harness>")
add_dependencies(cv_harness_tests cv-harness)

# The program itself starts under Xvfb and is still running a few seconds later (no start-up
# failure, nothing written to standard error).
cv_window_test(shell.program_starts 120
  ${PROJECT_SOURCE_DIR}/shell/tests/program_starts.sh $<TARGET_FILE:corvane-studio>)
