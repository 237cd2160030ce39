# The layers of the code, from the bottom up, and what each may include. Every layer gets an
# include root of its own in the build folder, holding links to its headers only; a target gets
# the roots of its own layer and of the layers below it, through the targets it links. An
# include of a higher layer (package/ including app/, say) therefore does not compile. The source
# tree itself is on no target's include path.
#
#   base      platform/base: names shared with the product and the dialog; letter case
#   seam      platform/seam: the interfaces through which the core reaches the system
#   services  platform/*.h: texts and message boxes, settings, process and file queries, the context
#   strings   resources/StringTable.h: the texts as the host sees them
#   openssl   platform/openssl: OpenSSL's SHA-256 (host)     (seam, base)
#   sim       platform/sim: the simulated Windows           (seam, base, strings, openssl on the host)
#   win32     platform/win32: the Win32 adapter              (seam, base)
#   package   package/: format, stream, extraction, log     (services)
#   engine    engine/: one install, its journal             (package)
#   app       app/: start-up, the dialog, unattended        (engine)
#   tools     tools/: kvpack's own code                     (package, openssl)
#
# exe/ (WinMain) links app and win32; tests and benchmarks link whatever they test.

# kavrin_layer(NAME PATH...): the include root of layer NAME with a link for each PATH (a folder
# or a file, relative to the source root), and an INTERFACE target kavrin_layer_NAME that puts it
# on the include path of whatever links it.
function(kavrin_layer name)
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${root}/${path})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  add_library(kavrin_layer_${name} INTERFACE)
  target_include_directories(kavrin_layer_${name} INTERFACE ${root})
endfunction()

kavrin_layer(base platform/base)
kavrin_layer(seam platform/seam)
kavrin_layer(services platform/Context.h platform/Texts.h platform/Settings.h platform/ProcessQueries.h platform/FileQueries.h)
kavrin_layer(strings resources/StringTable.h resources/strings.def)
kavrin_layer(openssl platform/openssl)
kavrin_layer(sim platform/sim)
kavrin_layer(win32 platform/win32)
kavrin_layer(package package)
kavrin_layer(engine engine)
kavrin_layer(app app)
kavrin_layer(tools tools)
kavrin_layer(bench bench)
