// The simulated file system behind one lock, so that the extraction's writer may use it from a
// thread of its own as it uses the real one; each thread hears of its own last failure.
#pragma once

#include <memory>
#include <mutex>

#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin::test {

// Forwards each file-system call to the wrapped one under one mutex, and wraps each opened file so
// that its calls take the same mutex. This object must outlive the files it opened, since they
// hold a reference to its mutex.
class LockingFileSystem final : public sim::ForwardingFileSystem {
 public:
  explicit LockingFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

 private:
  // Makes one call of the file system underneath under the lock, and keeps its thread's error.
  template <typename Call>
  auto Locked(Call call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto result = call();
    // The error is read while the lock is still held, so it is the one this call left and not one
    // from another thread's call in between.
    Keep();
    return result;
  }
  void Keep() { lastError_ = inner().LastError(); }

 public:
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<File> file = inner().Open(path, mode, error);
    Keep();
    // A failed open gives null, with its error already kept. A success is wrapped so that its
    // reads and writes take turns with every other call.
    return file ? std::make_unique<LockedFile>(std::move(file), mutex_) : nullptr;
  }
  std::uint32_t Attributes(std::string_view path) override {
    return Locked([&] { return inner().Attributes(path); });
  }
  bool SetAttributes(std::string_view path, std::uint32_t attributes) override {
    return Locked([&] { return inner().SetAttributes(path, attributes); });
  }
  bool MakeFolder(std::string_view path) override {
    return Locked([&] { return inner().MakeFolder(path); });
  }
  bool RemoveFolder(std::string_view path) override {
    return Locked([&] { return inner().RemoveFolder(path); });
  }
  bool RemoveFile(std::string_view path) override {
    return Locked([&] { return inner().RemoveFile(path); });
  }
  bool Rename(std::string_view from, std::string_view to) override {
    return Locked([&] { return inner().Rename(from, to); });
  }
  bool MakePrivateFolder(std::string_view path, FolderAccess access) override {
    return Locked([&] { return inner().MakePrivateFolder(path, access); });
  }
  std::optional<ObjectSecurity> Inspect(std::string_view path) override {
    return Locked([&] { return inner().Inspect(path); });
  }
  ErrorCode FlushVolume(std::string_view path) override {
    return Locked([&] { return inner().FlushVolume(path); });
  }
  bool Secure(std::string_view path, FolderSecurity security) override {
    return Locked([&] { return inner().Secure(path, security); });
  }
  std::optional<std::string> StoredName(std::string_view path) override {
    return Locked([&] { return inner().StoredName(path); });
  }
  std::optional<VolumeSpace> FreeSpace(std::string_view path) override {
    return Locked([&] { return inner().FreeSpace(path); });
  }
  // A thread that has made no call yet sees kSuccess. Calls on opened files do not update this
  // value.
  ErrorCode LastError() const override { return lastError_; }
  bool AllowsConcurrentUse() const override { return true; }

 private:
  class LockedFile final : public sim::ForwardingFile {
   public:
    LockedFile(std::unique_ptr<File> inner, std::mutex& mutex)
        : ForwardingFile(std::move(inner)), mutex_(mutex) {}
    // The file underneath is also released under the lock, so closing on one thread cannot overlap
    // another thread's call.
    ~LockedFile() override {
      const std::lock_guard<std::mutex> lock(mutex_);
      Release();
    }
    IoResult Read(void* buffer, std::size_t count) override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Read(buffer, count);
    }
    IoResult Write(const void* buffer, std::size_t count) override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Write(buffer, count);
    }
    bool Seek(std::uint64_t offset) override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Seek(offset);
    }
    std::uint64_t Tell() override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Tell();
    }
    std::uint64_t Size() override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Size();
    }
    ErrorCode Flush() override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Flush();
    }
    ErrorCode Close() override {
      const std::lock_guard<std::mutex> lock(mutex_);
      return ForwardingFile::Close();
    }

   private:
    // This is the owning file system's mutex, which is not recursive, so no path here takes it
    // twice on one thread.
    std::mutex& mutex_;
  };

  std::mutex mutex_;
  // The variable is static, so all LockingFileSystem objects share it within a thread. LastError
  // therefore reports the thread's latest call on any of them.
  static inline thread_local ErrorCode lastError_ = error::kSuccess;
};

}  // namespace kavrin::test
