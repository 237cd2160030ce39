// The package staged for this run: written from the executable's resource into a new folder of
// the run's own under the user's temporary folder, and held open until the run ends, so that no
// other program can change, rename or delete it between the staging and the install. The folder
// and the file are gone when the staging object goes, on every way out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

inline constexpr std::string_view kStagedPayloadName = "kavrin.kvz";
inline constexpr std::string_view kStagingFolderPrefix = "kavrin.";

// What became of a staging. Values never change; new ones go at the end.
enum class StagingResult : std::uint8_t {
  kWritten = 0,
  kNotWritten = 1,  // message 201: the file or its folder could not be made, or not written whole
  kNotClosed = 2,   // message 202: the system refused to close the file (extract mode)
};

class Staging {
 public:
  explicit Staging(Context& context) : context_(context) {}
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the private folder (a new name if one is taken; a planted folder or link is never used)
  // and writes the package into it.
  StagingResult Stage();

  File& payload() { return *payload_; }
  const std::string& folder() const { return folder_; }  // ends in a backslash
  const std::string& payloadPath() const { return payloadPath_; }

 private:
  Context& context_;
  std::string folder_;
  std::string payloadPath_;
  std::unique_ptr<File> payload_;
};

// Writes the package resource to path as extract mode does: an existing file is replaced; a file
// written only in part is deleted.
StagingResult WritePackageTo(Context& context, const std::string& path);

// Longest path a staging path or an extract mode's argument may have (255 and a terminator).
inline constexpr std::size_t kMaxStagingPath = 255;

}  // namespace kavrin
