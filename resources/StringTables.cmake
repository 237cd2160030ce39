# Writes the string tables' resource script from strings.def, the single source of the texts.
# Run as: cmake -DSOURCE=strings.def -DOUTPUT=StringTables.rc -P StringTables.cmake
#
# Each KV_TEXT(id, "text") line becomes one entry of a STRINGTABLE under the neutral language.
# The text keeps its C escapes (\n, \\), which the resource compiler understands, except \",
# which a resource script writes as "". The script is UTF-8; the code-page pragma lets the
# resource compiler store the texts as UTF-16, and LoadStringA gives them back in the user's
# code page.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE OR NOT OUTPUT)
  message(FATAL_ERROR "StringTables.cmake needs SOURCE and OUTPUT")
endif()

file(READ "${SOURCE}" content)
# Semicolons and brackets would split or hide text in CMake lists: park them while the lines
# are handled one by one.
string(REPLACE ";" "@SEMICOLON@" content "${content}")
string(REPLACE "[" "@OPEN@" content "${content}")
string(REPLACE "]" "@CLOSE@" content "${content}")
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(entries "")
set(seen_ids "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^[ \t]*$" OR line MATCHES "^[ \t]*//")
    continue()
  endif()
  if(NOT line MATCHES "^KV_TEXT\\(([0-9]+), \"(.*)\"\\)[ \t]*$")
    message(FATAL_ERROR "${SOURCE}:${number}: not a KV_TEXT(id, \"text\") line: ${line}")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  if(id GREATER 65535)
    message(FATAL_ERROR "${SOURCE}:${number}: id ${id} does not fit a string table")
  endif()
  if(id IN_LIST seen_ids)
    message(FATAL_ERROR "${SOURCE}:${number}: id ${id} appears twice")
  endif()
  list(APPEND seen_ids "${id}")
  # \\ stays as it is, \" becomes "".
  string(REPLACE "\\\\" "@BACKSLASH@" text "${text}")
  string(REPLACE "\\\"" "\"\"" text "${text}")
  string(REPLACE "@BACKSLASH@" "\\\\" text "${text}")
  string(APPEND entries "  ${id}, \"${text}\"\n")
endforeach()

string(REPLACE "@SEMICOLON@" ";" entries "${entries}")
string(REPLACE "@OPEN@" "[" entries "${entries}")
string(REPLACE "@CLOSE@" "]" entries "${entries}")

set(script "// Made from strings.def by StringTables.cmake: edit strings.def, not this file.
#pragma code_page(65001)
LANGUAGE 0, 0  // LANG_NEUTRAL, SUBLANG_NEUTRAL

STRINGTABLE
BEGIN
${entries}END
")
# Rewritten only when it changes, so that an unrelated edit does not rebuild the resources.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()
