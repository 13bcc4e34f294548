# The command layer: shared state, the commands with their records, the dispatcher and the
# asynchronous runtime (no window toolkit), the headless command driver and the tests.

set(_cv_app_deps cv_files cv_json cv_color cv_palette cv_pattern cv_quantize cv_image cv_materials cv_doc cv_pdf)
set(_cv_app_missing "")
foreach(dep ${_cv_app_deps})
  if(NOT TARGET ${dep})
    list(APPEND _cv_app_missing ${dep})
  endif()
endforeach()

# The command layer is not optional: a build without it would have no program.
if(_cv_app_missing)
  list(JOIN _cv_app_missing ", " _cv_app_missing)
  message(FATAL_ERROR "cv_app: the command layer needs the core units ${_cv_app_missing}, which are not defined")
endif()

find_package(Threads REQUIRED)
set(_cv_app_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The families of commands: src/commands/<family>.cpp holds its commands' records, readers, bodies
# and rows (`<family>_rows()`, declared in its header). The command table is their rows, family by
# family; a new family is one more name here.
set(_cv_command_families
  palette_cmds
  materials_cmd
  image_cmds
  pattern_cmds
  document_cmds
  project_cmds
  export_cmd)
set(CV_FAMILY_INCLUDES "")
set(CV_FAMILY_ROWS "")
set(_cv_family_sources "")
foreach(family ${_cv_command_families})
  string(APPEND CV_FAMILY_INCLUDES "#include \"commands/${family}.hpp\"\n")
  string(APPEND CV_FAMILY_ROWS "    ${family}_rows,\n")
  list(APPEND _cv_family_sources ${_cv_app_src}/commands/${family}.cpp)
endforeach()
set(_cv_app_generated ${CMAKE_CURRENT_BINARY_DIR}/cv_app_generated)
configure_file(${_cv_app_src}/program/command_families.hpp.in ${_cv_app_generated}/program/command_families.hpp @ONLY)

add_library(cv_app STATIC
  ${_cv_app_src}/state/app_state.cpp
  ${_cv_app_src}/commands/error.cpp
  ${_cv_app_src}/commands/command_row.cpp
  ${_cv_app_src}/commands/argument_readers.cpp
  ${_cv_app_src}/commands/reply_records.cpp
  ${_cv_app_src}/commands/document_support.cpp
  ${_cv_family_sources}
  ${_cv_app_src}/program/heap.cpp
  ${_cv_app_src}/program/signals.cpp
  ${_cv_app_src}/program/processors.cpp
  ${_cv_app_src}/program/runtime.cpp
  ${_cv_app_src}/program/invoke.cpp)
target_include_directories(cv_app PUBLIC ${_cv_app_src} PRIVATE ${_cv_app_generated})
target_link_libraries(cv_app PUBLIC ${_cv_app_deps} Threads::Threads)

add_executable(cv-dispatch ${_cv_app_src}/dispatch_main.cpp)
target_link_libraries(cv-dispatch PRIVATE cv_app)

file(GLOB _cv_app_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
if(_cv_app_tests)
  cv_add_test(cv_app_tests SOURCES ${_cv_app_tests} DEPS cv_app)
  target_compile_definitions(cv_app_tests PRIVATE CV_DISPATCH_EXE="$<TARGET_FILE:cv-dispatch>")
  # The image unit's test files that cost more to decode than their size.
  target_include_directories(cv_app_tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/cv_image/tests)
  add_dependencies(cv_app_tests cv-dispatch)
  # Thread creation that fails on cue, preloaded into the driver.
  add_library(cv_thread_faults MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/thread_faults.c)
  target_link_libraries(cv_thread_faults PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(cv_app_tests PRIVATE CV_THREAD_FAULTS="$<TARGET_FILE:cv_thread_faults>")
  add_dependencies(cv_app_tests cv_thread_faults)
  # Libraries loaded while the program runs that fail to load on cue, likewise.
  add_library(cv_library_faults MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/library_faults.c)
  target_link_libraries(cv_library_faults PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(cv_app_tests PRIVATE CV_LIBRARY_FAULTS="$<TARGET_FILE:cv_library_faults>")
  add_dependencies(cv_app_tests cv_library_faults)
endif()
