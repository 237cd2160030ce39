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
