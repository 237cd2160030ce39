# cmake -DMANIFEST=file -DPACKAGE=file -DOUTPUT=digest -P PackageDigest.cmake: writes the SHA-256 of
# the manifest's bytes followed by the package's as 64 lowercase hex characters without a line end,
# the form the installer's IDR_ZIP_SHA256 takes. The file is rewritten only when the digest
# changes, so an unchanged package relinks nothing.
set(joined "${OUTPUT}.joined")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${MANIFEST}" "${PACKAGE}" OUTPUT_FILE "${joined}"
  RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${joined}")
  message(FATAL_ERROR "cannot read ${MANIFEST} and ${PACKAGE}")
endif()
file(SHA256 "${joined}" digest)
file(REMOVE "${joined}")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL digest)
  file(WRITE "${OUTPUT}" "${digest}")
endif()
