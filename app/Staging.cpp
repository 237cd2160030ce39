#include "app/Staging.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

namespace kavrin {
namespace {

// The resource goes out in chunks of this size, so that no more of it is touched at once.
constexpr std::size_t kStagingChunk = 1024 * 1024;
constexpr int kFolderAttempts = 16;

// Writes the whole package to file; false when a byte did not reach it.
bool WritePackage(Context& context, File& file) {
  const std::optional<std::span<const std::uint8_t>> package = context.os.resources.Package();
  if (!package) return false;
  for (std::size_t at = 0; at < package->size(); at += kStagingChunk) {
    const std::size_t count = std::min(kStagingChunk, package->size() - at);
    const IoResult written = file.Write(package->data() + at, count);
    if (!written.ok() || written.count != count) return false;
  }
  return true;
}

}  // namespace

Staging::~Staging() {
  // The file is deleted by the system when its handle closes; the folder goes after it.
  payload_.reset();
  if (!payloadPath_.empty()) context_.os.files.RemoveFile(payloadPath_);
  if (!folder_.empty()) context_.os.files.RemoveFolder(folder_);
}

StagingResult Staging::Stage() {
  FileSystem& files = context_.os.files;
  const std::string temporary = files.TempFolder();
  if (temporary.empty()) return StagingResult::kNotWritten;
  for (int attempt = 0; attempt < kFolderAttempts && folder_.empty(); ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", context_.os.processes.RandomNumber());
    const std::string candidate = temporary + std::string(kStagingFolderPrefix) + name;
    if (candidate.size() + 1 + kStagedPayloadName.size() > kMaxStagingPath) return StagingResult::kNotWritten;
    if (files.MakePrivateFolder(candidate, FolderAccess::kUser)) {
      folder_ = candidate + "\\";
    } else if (files.LastError() != error::kAlreadyExists && files.LastError() != error::kFileExists) {
      return StagingResult::kNotWritten;
    }
  }
  if (folder_.empty()) return StagingResult::kNotWritten;
  const std::string path = folder_ + std::string(kStagedPayloadName);
  payload_ = files.Open(path, FileMode::kPrivate);
  if (!payload_) return StagingResult::kNotWritten;
  payloadPath_ = path;
  if (!WritePackage(context_, *payload_)) return StagingResult::kNotWritten;
  return StagingResult::kWritten;
}

StagingResult WritePackageTo(Context& context, const std::string& path) {
  FileSystem& files = context.os.files;
  if (path.empty() || path.size() > kMaxStagingPath) return StagingResult::kNotWritten;
  std::unique_ptr<File> file = files.Open(path, FileMode::kCreateAlways);
  if (!file) return StagingResult::kNotWritten;
  if (!WritePackage(context, *file)) {
    file.reset();
    files.RemoveFile(path);
    return StagingResult::kNotWritten;
  }
  return file->Close() == error::kSuccess ? StagingResult::kWritten : StagingResult::kNotClosed;
}

}  // namespace kavrin
