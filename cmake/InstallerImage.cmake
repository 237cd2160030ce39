# How the installer executables are linked (KavrinSetup.exe, the release stub and the installers
# tests build around other packages).
#
# Their sections lie at page-aligned offsets in the file (file alignment 4 KiB instead of the
# linker's 512 bytes). Wine maps a page-aligned section straight from the file; one that is not it
# reads whole into the process's own memory at start-up. With a 256 MiB package that is 262 MiB of
# private memory for the whole run against about 5 MiB, for some 30 KiB more on the disk.

# kavrin_installer_image(TARGET): links TARGET as an installer image.
function(kavrin_installer_image target)
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000)
endfunction()
