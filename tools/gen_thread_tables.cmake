# Turns one thread catalogue CSV (header "code,name,r,g,b") into the rows of a constant C++ table,
# one initializer per line in file order:
#   {"blanc", "White", {255, 252, 236}},
#
#   cmake -DIN=<catalogue.csv> -DOUT=<rows.inc> -P gen_thread_tables.cmake
#
# The rows are checked, never changed: five fields, a non-empty code, codes unique also when ASCII
# letter case is ignored, each colour channel a whole number 0..255, names of plain printable ASCII
# without quotes or backslashes. Any other input stops the build with the file and line named.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DIN=<catalogue.csv> -DOUT=<rows.inc> -P gen_thread_tables.cmake")
endif()

file(READ "${IN}" text)
if(text MATCHES "[;\\[\\]\\\\\"\r\t]")
  message(FATAL_ERROR "${IN}: holds a character the catalogue format does not allow (; [ ] \\ \" CR TAB)")
endif()
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

list(LENGTH lines n_lines)
if(n_lines LESS 2)
  message(FATAL_ERROR "${IN}: no rows")
endif()
list(GET lines 0 header)
if(NOT header STREQUAL "code,name,r,g,b")
  message(FATAL_ERROR "${IN}: header must be 'code,name,r,g,b', found '${header}'")
endif()
list(REMOVE_AT lines 0)

get_filename_component(in_name "${IN}" NAME)
set(out "// Generated from ${in_name} by tools/gen_thread_tables.cmake. Do not edit.\n")
set(seen "")
set(line_no 1)
set(rows 0)
foreach(line IN LISTS lines)
  math(EXPR line_no "${line_no} + 1")
  string(REPLACE "," ";" fields "${line}")
  list(LENGTH fields n_fields)
  if(NOT n_fields EQUAL 5)
    message(FATAL_ERROR "${IN}:${line_no}: expected 5 fields, found ${n_fields}: '${line}'")
  endif()
  list(GET fields 0 code)
  list(GET fields 1 name)
  list(GET fields 2 r)
  list(GET fields 3 g)
  list(GET fields 4 b)
  if(code STREQUAL "" OR NOT code MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${IN}:${line_no}: empty or non-ASCII code '${code}'")
  endif()
  if(NOT name MATCHES "^[ -~]*$")
    message(FATAL_ERROR "${IN}:${line_no}: name is not printable ASCII")
  endif()
  foreach(c IN ITEMS r g b)
    if(NOT "${${c}}" MATCHES "^[0-9]+$" OR "${${c}}" GREATER 255)
      message(FATAL_ERROR "${IN}:${line_no}: colour channel '${${c}}' is not a whole number 0..255")
    endif()
    math(EXPR ${c} "${${c}}")  # drop leading zeros
  endforeach()
  string(TOLOWER "${code}" folded)
  if("${folded}" IN_LIST seen)
    message(FATAL_ERROR "${IN}:${line_no}: code '${code}' repeats an earlier code (letter case ignored)")
  endif()
  list(APPEND seen "${folded}")
  string(APPEND out "{\"${code}\", \"${name}\", {${r}, ${g}, ${b}}},\n")
  math(EXPR rows "${rows} + 1")
endforeach()

# Write only when the text changed, so an unchanged table does not rebuild its users.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL out)
  file(WRITE "${OUT}" "${out}")
endif()
