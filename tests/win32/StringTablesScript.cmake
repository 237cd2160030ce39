# Checks resources/StringTables.cmake, which writes the string tables' resource script from
# strings.def: escapes, characters that CMake itself treats specially, and refused lines.
#   cmake -DSCRIPT=resources/StringTables.cmake -DWORK=folder -P StringTablesScript.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Writes source, runs the script on it; result receives its exit code, rc the script written.
function(make_tables source result rc)
  file(WRITE "${WORK}/strings.def" "${source}")
  file(REMOVE "${WORK}/strings.rc")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}/strings.def -DOUTPUT=${WORK}/strings.rc -P ${SCRIPT}
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  set(${result} ${code} PARENT_SCOPE)
  set(text "")
  if(EXISTS "${WORK}/strings.rc")
    file(READ "${WORK}/strings.rc" text)
  endif()
  set(${rc} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")

# A bracket and a semicolon would split or hide text in a CMake list.
set(source [=[// comment
KV_TEXT(101, "Kavrin - Instalátor")

KV_TEXT(300, "Warning!\n\nCONTRIBUTORS \"AS IS\"; [all] C:\\Kavrin\\")
KV_TEXT(2101, "ends in a backslash \\")
]=])
set(expected [=[  101, "Kavrin - Instalátor"
  300, "Warning!\n\nCONTRIBUTORS ""AS IS""; [all] C:\\Kavrin\\"
  2101, "ends in a backslash \\"
]=])
make_tables("${source}" result rc)
if(NOT result EQUAL 0)
  string(APPEND failures "  a good source was refused\n")
endif()
string(FIND "${rc}" "${expected}" at)
if(at EQUAL -1)
  string(APPEND failures "  the entries are not as expected:\n${rc}\n")
endif()
foreach(wanted IN ITEMS "#pragma code_page(65001)" "LANGUAGE 0, 0" "STRINGTABLE")
  string(FIND "${rc}" "${wanted}" at)
  if(at EQUAL -1)
    string(APPEND failures "  no ${wanted}\n")
  endif()
endforeach()

# Lines the resource script could not hold are refused, and nothing is written.
foreach(bad IN ITEMS "KV_TEXT(101 \"no comma\")" "KV_TEXT(65536, \"too large\")"
                     "KV_TEXT(101, \"one\")\nKV_TEXT(101, \"twice\")" "text outside a KV_TEXT")
  make_tables("${bad}\n" result rc)
  if(result EQUAL 0 OR NOT rc STREQUAL "")
    string(APPEND failures "  accepted: ${bad}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "StringTables.cmake:\n${failures}")
endif()
