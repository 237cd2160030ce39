// Host files behind the seam's File: the tools and benchmarks read and write real files through
// the same interface the installer's core uses. Error codes are the host's errno values.
#pragma once

#include <memory>
#include <string>

#include "platform/seam/Files.h"

namespace kavrin::host {

// Opens the host file at path in mode (kCreateAlways and kAppend create it with mode 0644); null
// on failure, with errno in *error when given.
std::unique_ptr<File> OpenHostFile(const std::string& path, FileMode mode, ErrorCode* error = nullptr);

// Takes an open descriptor (readable, writable or both) as a File that closes it.
std::unique_ptr<File> AdoptHostFile(int fd);

// The system's words for a host error code, in lower case: "no such file or directory".
std::string DescribeHostError(ErrorCode error);

}  // namespace kavrin::host
