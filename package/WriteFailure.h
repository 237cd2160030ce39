// Why writing the package's entries stopped, and where.
#pragma once

#include <cstdint>
#include <string>

#include "package/ArchiveFormat.h"
#include "package/Decompression.h"
#include "platform/seam/Types.h"

namespace kavrin {

// Why writing stopped. Values never change; new ones go at the end.
enum class WriteFault : std::uint8_t {
  kNone = 0,
  kFolder = 1,          // a folder on the target's path could not be made
  kCreate = 2,          // the target could not be created
  kWrite = 3,           // the target's data could not be written whole, or it would not close
  kSetAside = 4,        // an existing target could not be moved out of the way
  kLog = 5,             // its uninstall record could not be written
  kJournal = 6,         // the change could not be announced
  kPackage = 7,         // the package failed while it was read again (packageFault, archiveFault)
  kTargetIsFolder = 8,  // a folder stands where the file must go
  kTooLong = 9,         // the target path is longer than the system or a log record allows
};

struct WriteFailure {
  WriteFault fault = WriteFault::kNone;
  std::string path;
  ErrorCode systemError = error::kSuccess;
  PackageFault packageFault = PackageFault::kDataDamaged;  // for kPackage raised by the stream
  ArchiveFault archiveFault = ArchiveFault::kNone;         // for kPackage found in an entry
  bool ok() const { return fault == WriteFault::kNone; }
};

}  // namespace kavrin
