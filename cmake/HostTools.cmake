# The cross build needs native tools at build time (kvpack packs the sample product, samplegen
# writes its generated files). They are built from this same tree with the host compiler, into
# the cross build's folder. KAVRIN_HOST_TOOLS_DIR names a folder that already holds them.
include(ExternalProject)

set(KAVRIN_HOST_TOOLS_DIR "" CACHE PATH "Folder with native kvpack and samplegen (built when empty)")

if(KAVRIN_HOST_TOOLS_DIR)
  set(KAVRIN_KVPACK ${KAVRIN_HOST_TOOLS_DIR}/kvpack)
  set(KAVRIN_SAMPLEGEN ${KAVRIN_HOST_TOOLS_DIR}/samplegen)
  add_custom_target(host_tools)
else()
  set(host_dir ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(host_tools_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${host_dir}
    CMAKE_ARGS -DKAVRIN_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_dir}/tools/kvpack ${host_dir}/tools/samplegen
    USES_TERMINAL_BUILD OFF
  )
  set(KAVRIN_KVPACK ${host_dir}/tools/kvpack)
  set(KAVRIN_SAMPLEGEN ${host_dir}/tools/samplegen)
  add_custom_target(host_tools DEPENDS host_tools_build)
endif()

# kavrin_build_kvpack_now(): makes sure KAVRIN_KVPACK exists while configuring (configure checks a
# custom package with it), building the host tools' kvpack into the same folder the build uses.
function(kavrin_build_kvpack_now)
  if(EXISTS "${KAVRIN_KVPACK}")
    return()
  endif()
  if(KAVRIN_HOST_TOOLS_DIR)
    message(FATAL_ERROR "KAVRIN_HOST_TOOLS_DIR names ${KAVRIN_HOST_TOOLS_DIR}, which holds no kvpack")
  endif()
  message(STATUS "Building the host tools' kvpack to check the package (once, about a minute)")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${host_dir} -G ${CMAKE_GENERATOR}
            -DKAVRIN_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target kvpack
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
endfunction()

