# Runs an installer in extract mode and checks that it wrote its package byte for byte.
#   cmake -DWINE_RUN=wine-run -DINSTALLER=X.exe -DPACKAGE=p.kvz -DOUTPUT=out.kvz -P ExtractPackage.cmake
# OUTPUT is a Linux path; the installer gets it as the prefix's Z: drive sees it. An earlier file
# there is replaced.
cmake_minimum_required(VERSION 3.25)

get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}" "an older file, longer than the package so that a short rewrite shows .....")
string(REPLACE "/" "\\" windows_path "Z:${OUTPUT}")

execute_process(COMMAND ${WINE_RUN} ${INSTALLER} ${windows_path} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${INSTALLER} ${windows_path} exited with ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${PACKAGE}" "${OUTPUT}" RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${OUTPUT} differs from ${PACKAGE}")
endif()
message(STATUS "${OUTPUT} is the package, byte for byte")
