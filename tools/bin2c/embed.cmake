# Embedding files into the program at build time.
#
# include(${PROJECT_SOURCE_DIR}/tools/bin2c/embed.cmake)
# cv_embed_binary(<target> INPUT <file> NAMESPACE <ns> SYMBOL <name>)
#   Generates a C++ source holding the bytes of <file> as `const unsigned char <ns>::<name>[]`
#   and `const std::size_t <ns>::<name>_size`, and adds it to <target>. The program never
#   reads <file> at run time.

include_guard(GLOBAL)

set(_CV_BIN2C_SOURCE ${CMAKE_CURRENT_LIST_DIR}/bin2c.cpp)

function(_cv_bin2c_tool)
  if(NOT TARGET cv_bin2c)
    add_executable(cv_bin2c ${_CV_BIN2C_SOURCE})
    set_target_properties(cv_bin2c PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  endif()
endfunction()

function(cv_embed_binary target)
  cmake_parse_arguments(ARG "" "INPUT;NAMESPACE;SYMBOL" "" ${ARGN})
  _cv_bin2c_tool()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
    COMMAND cv_bin2c ${ARG_INPUT} ${out} ${ARG_NAMESPACE} ${ARG_SYMBOL}
    DEPENDS cv_bin2c ${ARG_INPUT}
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
