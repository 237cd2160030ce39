# GoogleTest: the host build uses Debian's libraries; the cross build compiles the sources that
# Debian's googletest package installs.
if(KAVRIN_WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own CMake files define the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()

# kavrin_add_test(NAME SOURCES... [LIBS libs...] [ENV vars...]): one test executable, registered
# as one ctest test (under Wine each start costs seconds, so never one test per case).
function(kavrin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kavrin_warnings)
  # Test support (packages, journals and worlds made in a test) is named without a folder.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # GCC 12 at -O3 reports overlapping copies inside std::string concatenations that GoogleTest's
  # generated test names inline (a false -Wrestrict, fixed in GCC 13).
  target_compile_options(${name} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()
