# The release: what a release engineer needs to make installers without a compiler. The folder
# release/ of the cross build holds the native kvpack and beside it KavrinSetup.exe, the stub that
# "kvpack installer" builds on by default (the installer program around the small placeholder
# package; it is not meant to be run by itself). The target release_archive packs the same two
# into kavrin-release-VERSION.tar.gz.

set(KAVRIN_RELEASE_DIR ${CMAKE_BINARY_DIR}/release CACHE INTERNAL "kvpack and its stub, side by side")

# kavrin_add_release(): the stub, the release folder (built by default) and the archive. Needs the
# host tools (KAVRIN_KVPACK, target host_tools).
function(kavrin_add_release)
  kavrin_add_installer(KavrinSetupStub ${PROJECT_SOURCE_DIR}/resources/Placeholder.kvz)
  set(dir ${KAVRIN_RELEASE_DIR})
  add_custom_command(
    OUTPUT ${dir}/kvpack ${dir}/KavrinSetup.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${KAVRIN_KVPACK} ${dir}/kvpack
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:KavrinSetupStub> ${dir}/KavrinSetup.exe
    DEPENDS ${KAVRIN_KVPACK} KavrinSetupStub
    COMMENT "Putting kvpack and its stub side by side in ${dir}"
    VERBATIM)
  add_custom_target(release ALL DEPENDS ${dir}/kvpack ${dir}/KavrinSetup.exe)
  add_dependencies(release host_tools)

  # The archive: one folder, its files' times fixed, so that the same build gives the same bytes.
  set(name kavrin-release-${PROJECT_VERSION})
  set(archive ${CMAKE_BINARY_DIR}/${name}.tar.gz)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${dir} ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E tar cfz ${archive} --mtime=1970-01-01T00:00:00Z --format=gnutar -- ${name}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${dir}/kvpack ${dir}/KavrinSetup.exe
    COMMENT "Packing the release into ${archive}"
    VERBATIM)
  add_custom_target(release_archive DEPENDS ${archive})
endfunction()
