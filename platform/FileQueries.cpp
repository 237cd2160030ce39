#include "platform/FileQueries.h"

namespace kavrin {

PathState LookAt(FileSystem& files, std::string_view path) {
  const std::uint32_t attributes = files.Attributes(path);
  if (attributes == attribute::kInvalid) {
    const ErrorCode why = files.LastError();
    // A name the system refuses (a damaged record's path) names nothing that could be there.
    return why == error::kFileNotFound || why == error::kPathNotFound || why == error::kInvalidName
               ? PathState::kMissing
               : PathState::kUnknown;
  }
  return (attributes & attribute::kDirectory) != 0 ? PathState::kFolder : PathState::kFile;
}

bool PathExists(Context& context, std::string_view path) {
  const std::uint32_t attributes = context.os.files.Attributes(path);
  return attributes != attribute::kInvalid && attributes != 0;
}

}  // namespace kavrin
