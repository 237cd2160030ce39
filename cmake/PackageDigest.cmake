# cmake -DPACKAGE=file -DOUTPUT=digest -P PackageDigest.cmake: writes the SHA-256 of the package as
# 64 lowercase hex characters without a line end, the form the installer's IDR_ZIP_SHA256 takes.
# The file is rewritten only when the digest changes, so an unchanged package relinks nothing.
file(SHA256 "${PACKAGE}" digest)
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL digest)
  file(WRITE "${OUTPUT}" "${digest}")
endif()
