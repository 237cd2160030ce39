// A file system that hands every call to another one. Tests and benchmarks derive from it to
// watch or disturb a few calls (count opens, time the log, fail an allocation) and leave the
// rest to the file system underneath.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/seam/Files.h"

namespace kavrin::sim {

// An open file that hands every call to another open file, which it owns.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  IoResult Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
  IoResult Write(const void* buffer, std::size_t count) override { return inner_->Write(buffer, count); }
  bool Seek(std::uint64_t offset) override { return inner_->Seek(offset); }
  std::uint64_t Tell() override { return inner_->Tell(); }
  std::uint64_t Size() override { return inner_->Size(); }
  ErrorCode Flush() override { return inner_->Flush(); }
  ErrorCode Close() override { return inner_->Close(); }

 protected:
  // Closes the file underneath now (a derived destructor may time or count it).
  void Release() { inner_.reset(); }

 private:
  std::unique_ptr<File> inner_;
};

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) override {
    return inner_.Open(path, mode, error);
  }
  std::uint32_t Attributes(std::string_view path) override { return inner_.Attributes(path); }
  bool SetAttributes(std::string_view path, std::uint32_t attributes) override {
    return inner_.SetAttributes(path, attributes);
  }
  bool MakeFolder(std::string_view path) override { return inner_.MakeFolder(path); }
  bool RemoveFolder(std::string_view path) override { return inner_.RemoveFolder(path); }
  bool RemoveFile(std::string_view path) override { return inner_.RemoveFile(path); }
  bool Rename(std::string_view from, std::string_view to) override { return inner_.Rename(from, to); }
  std::string TempFolder() override { return inner_.TempFolder(); }
  bool MakePrivateFolder(std::string_view path, FolderAccess access) override {
    return inner_.MakePrivateFolder(path, access);
  }
  std::optional<VolumeSpace> FreeSpace(std::string_view path) override { return inner_.FreeSpace(path); }
  std::optional<ObjectSecurity> Inspect(std::string_view path) override { return inner_.Inspect(path); }
  bool Secure(std::string_view path, FolderSecurity security) override {
    return inner_.Secure(path, security);
  }
  std::optional<std::string> StoredName(std::string_view path) override { return inner_.StoredName(path); }
  ErrorCode FlushVolume(std::string_view path) override { return inner_.FlushVolume(path); }
  ErrorCode LastError() const override { return inner_.LastError(); }
  std::size_t MaxPathLength() const override { return inner_.MaxPathLength(); }

 protected:
  FileSystem& inner() const { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace kavrin::sim
