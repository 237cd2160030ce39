# Checks the installer executable as a whole. Run as:
#   cmake -DEXECUTABLE=KavrinSetup.exe -DOBJDUMP=objdump -DWINDRES=windres -P CheckExecutable.cmake
#
# - a PE32 image for i386 with the Windows GUI subsystem, with address space layout
#   randomisation and data execution prevention;
# - every imported DLL is one of the system's known DLLs, which the loader only ever takes from
#   the system folder. Anything else (winmm, version, ...) could be planted beside the installer.
#   comctl32 is not imported either: it is loaded when a window is made (a run without one never
#   maps it), and the manifest binds it to the side-by-side Common Controls 6;
# - the resources IDR_ZIP (raw data), MAINDIALOG, MAINICON, the string tables, the manifest with
#   requireAdministrator, and the version information.
cmake_minimum_required(VERSION 3.25)

set(known_dlls
  advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
  normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32
  ws2_32)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p "${EXECUTABLE}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed")
endif()

if(NOT headers MATCHES "file format pei-i386")
  fail("not a PE image for i386")
endif()
if(NOT headers MATCHES "Magic[ \t]+010b")
  fail("not PE32 (optional header magic 010b)")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000002")
  fail("not the Windows GUI subsystem")
endif()
foreach(flag IN ITEMS DYNAMIC_BASE NX_COMPAT)
  if(NOT headers MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${flag}\n")
    fail("no ${flag} in DllCharacteristics")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  fail("no import table found")
endif()
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: ([^ \t]+).*" "\\1" dll "${line}")
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" name "${dll}")
  if(name STREQUAL "comctl32")
    fail("imports comctl32: the common controls are loaded when a window is first made")
  elseif(NOT name IN_LIST known_dlls)
    fail("imports ${dll}, which is not a known DLL: load it at run time from the system folder")
  endif()
  message(STATUS "import: ${dll}")
endforeach()

execute_process(COMMAND ${WINDRES} -J coff -i "${EXECUTABLE}" -O rc OUTPUT_VARIABLE resources
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  string(STRIP "${errors}" errors)
  fail("no resources to read: ${errors}")
  set(resources "")
endif()
foreach(wanted IN ITEMS "\"IDR_ZIP\" RCDATA" "\"MAINDIALOG\" DIALOG 0, 0, 204, 121"
                        "\"MAINICON\" 14 /\\* RT_GROUP_ICON" "STRINGTABLE" "VERSIONINFO"
                        "1 24 /\\* RT_MANIFEST")
  if(NOT resources MATCHES "${wanted}")
    fail("no resource ${wanted}")
  endif()
endforeach()
if(NOT resources MATCHES "level=\"\"requireAdministrator\"\"")
  fail("the manifest does not ask for administrator rights")
endif()
if(NOT resources MATCHES "Microsoft.Windows.Common-Controls")
  fail("the manifest does not bind the Common Controls 6 that the windows load")
endif()

if(failures)
  message(FATAL_ERROR "${EXECUTABLE}:\n${failures}")
endif()
message(STATUS "${EXECUTABLE}: PE32 i386 GUI, known DLLs only, resources present")
