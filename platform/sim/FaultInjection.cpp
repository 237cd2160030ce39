/*
 * Wraps a file system and a registry so that a FaultPlan, shared by reference, can make any one
 * numbered call fail or cut the power. Each wrapped call first checks whether the plan is off,
 * then asks Fails, which numbers every call from files, open handles and the registry in one
 * sequence. Only when neither says fail does the call reach the inner object. Opened files come
 * back wrapped in FaultyFile, so their reads, writes, seeks, flushes and closes take numbers too.
 * FaultyFileSystem remembers whether it injected the last failure, so LastError can answer the
 * plan's code instead of the inner system's.
 */
#include "platform/sim/FaultInjection.h"

#include <mutex>

namespace kavrin::sim {
namespace {

constexpr ErrorCode kNotReady = 21;  // ERROR_NOT_READY: what a machine without power answers

// An open file whose reads, writes and closes are calls of the plan too.
class FaultyFile final : public ForwardingFile {
 public:
  FaultyFile(std::unique_ptr<File> inner, FaultPlan& plan, std::string path)
      : ForwardingFile(std::move(inner)), plan_(plan), path_(std::move(path)) {}

  IoResult Read(void* buffer, std::size_t count) override {
    // The code is chosen after Fails has run. If a power-loss strike lands on this very call, off
    // is already true and the read answers kNotReady rather than plan_.code. Once the plan is off,
    // calls no longer reach Fails, so they are not counted.
    if (plan_.off || plan_.Fails("Read", path_)) return {0, plan_.off ? kNotReady : plan_.code};
    return ForwardingFile::Read(buffer, count);
  }
  IoResult Write(const void* buffer, std::size_t count) override {
    if (plan_.off || plan_.Fails("Write", path_)) return {0, plan_.off ? kNotReady : plan_.code};
    return ForwardingFile::Write(buffer, count);
  }
  bool Seek(std::uint64_t offset) override {
    // Seek carries no code, so false is the only sign of an injected failure.
    if (plan_.off || plan_.Fails("Seek", path_)) return false;
    return ForwardingFile::Seek(offset);
  }
  ErrorCode Flush() override {
    if (plan_.off || plan_.Fails("Flush", path_)) return plan_.off ? kNotReady : plan_.code;
    return ForwardingFile::Flush();
  }
  ErrorCode Close() override {
    if (plan_.off) return kNotReady;
    // An injected close failure still closes the inner file, so the handle goes; only the answer
    // fails.
    if (plan_.Fails("Close", path_)) {
      ForwardingFile::Close();
      return plan_.code;
    }
    return ForwardingFile::Close();
  }

 private:
  FaultPlan& plan_;
  std::string path_;
};

}  // namespace

// Every call advances calls, failing or not. With failAt 3 and failAgainAt 0, the first two calls
// pass, the third fails and every later one passes; a zero in either field turns that trigger off.
// struck records the call and its subject, such as "Open" followed by the path.
bool FaultPlan::Fails(const char* what, std::string_view subject, bool mayThrow) {
  // The registry's calls on the caller's thread and the files' on the writer's count in one order.
  static std::mutex counting;
  std::unique_lock<std::mutex> lock(counting);
  ++calls;
  if ((failAt == 0 || calls != failAt) && (failAgainAt == 0 || calls != failAgainAt)) return false;
  struck = std::string(what) + " " + std::string(subject);
  // A power-loss strike turns the plan off for every later call on any thread. It throws PowerLoss
  // only on the thread stored in stops, and only when the caller allows throwing; on any other
  // thread the call just returns true.
  if (powerLoss) {
    off = true;
    if (mayThrow && std::this_thread::get_id() == stops) {
      lock.unlock();
      throw PowerLoss{};
    }
  }
  return true;
}

// Marks the current call as injected, so that LastError reports plan_.code, and gives the false
// that the bool methods return.
bool FaultyFileSystem::Fail() {
  injected_ = true;
  return false;
}

std::unique_ptr<File> FaultyFileSystem::Open(std::string_view path, FileMode mode, ErrorCode* error) {
  // Each call clears the flag first, so LastError reflects only the most recent call on this
  // object.
  injected_ = false;
  if (plan_.off || plan_.Fails("Open", path)) {
    injected_ = true;
    if (error != nullptr) *error = plan_.off ? kNotReady : plan_.code;
    return nullptr;
  }
  std::unique_ptr<File> file = inner().Open(path, mode, error);
  if (!file) return nullptr;
  return std::make_unique<FaultyFile>(std::move(file), plan_, std::string(path));
}

std::uint32_t FaultyFileSystem::Attributes(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("Attributes", path)) {
    injected_ = true;
    return attribute::kInvalid;
  }
  return inner().Attributes(path);
}

bool FaultyFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
  injected_ = false;
  if (plan_.off || plan_.Fails("SetAttributes", path)) return Fail();
  return inner().SetAttributes(path, attributes);
}

bool FaultyFileSystem::MakeFolder(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("MakeFolder", path)) return Fail();
  return inner().MakeFolder(path);
}

bool FaultyFileSystem::RemoveFolder(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("RemoveFolder", path)) return Fail();
  return inner().RemoveFolder(path);
}

bool FaultyFileSystem::RemoveFile(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("RemoveFile", path)) return Fail();
  return inner().RemoveFile(path);
}

bool FaultyFileSystem::Rename(std::string_view from, std::string_view to) {
  injected_ = false;
  // Counted under the source path only; the destination never appears in struck.
  if (plan_.off || plan_.Fails("Rename", from)) return Fail();
  return inner().Rename(from, to);
}

bool FaultyFileSystem::MakePrivateFolder(std::string_view path, FolderAccess access) {
  injected_ = false;
  if (plan_.off || plan_.Fails("MakePrivateFolder", path)) return Fail();
  return inner().MakePrivateFolder(path, access);
}

std::optional<VolumeSpace> FaultyFileSystem::FreeSpace(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("FreeSpace", path)) {
    injected_ = true;
    return std::nullopt;
  }
  return inner().FreeSpace(path);
}

std::optional<ObjectSecurity> FaultyFileSystem::Inspect(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("Inspect", path)) {
    injected_ = true;
    return std::nullopt;
  }
  return inner().Inspect(path);
}

bool FaultyFileSystem::Secure(std::string_view path, FolderSecurity security) {
  injected_ = false;
  if (plan_.off || plan_.Fails("Secure", path)) return Fail();
  return inner().Secure(path, security);
}

ErrorCode FaultyFileSystem::FlushVolume(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("FlushVolume", path)) {
    injected_ = true;
    return plan_.off ? kNotReady : plan_.code;
  }
  return inner().FlushVolume(path);
}

std::optional<std::string> FaultyFileSystem::StoredName(std::string_view path) {
  injected_ = false;
  if (plan_.off || plan_.Fails("StoredName", path)) {
    injected_ = true;
    return std::nullopt;
  }
  return inner().StoredName(path);
}

// off is checked before the flag, so after a power loss LastError is kNotReady even when the inner
// system would have answered.
ErrorCode FaultyFileSystem::LastError() const {
  if (plan_.off) return kNotReady;
  return injected_ ? plan_.code : inner().LastError();
}

ErrorCode FaultyRegistry::OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                                  RegistryKeyId& key) {
  if (plan_.off || plan_.Fails("OpenKey", path)) {
    // The key is zeroed so that the caller is never left holding an id from an earlier call.
    key = 0;
    return plan_.off ? kNotReady : plan_.code;
  }
  return inner_.OpenKey(root, path, access, key);
}

ErrorCode FaultyRegistry::CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) {
  if (plan_.off || plan_.Fails("CreateKey", path)) {
    key = 0;
    return plan_.off ? kNotReady : plan_.code;
  }
  return inner_.CreateKey(root, path, key);
}

ErrorCode FaultyRegistry::QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type,
                                     std::uint8_t* data, std::uint32_t& size) {
  // Registry values are counted under the value's name, not the key's path.
  if (plan_.off || plan_.Fails("QueryValue", name)) return plan_.off ? kNotReady : plan_.code;
  return inner_.QueryValue(key, name, type, data, size);
}

ErrorCode FaultyRegistry::SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type,
                                   const std::uint8_t* data, std::uint32_t size) {
  if (plan_.off || plan_.Fails("SetValue", name)) return plan_.off ? kNotReady : plan_.code;
  return inner_.SetValue(key, name, type, data, size);
}

ErrorCode FaultyRegistry::DeleteValue(RegistryKeyId key, std::string_view name) {
  if (plan_.off || plan_.Fails("DeleteValue", name)) return plan_.off ? kNotReady : plan_.code;
  return inner_.DeleteValue(key, name);
}

ErrorCode FaultyRegistry::CloseKey(RegistryKeyId key) {
  // A key is closed whatever the plan says (the handle goes with the process), so that no test
  // leaks one; only the answer fails.
  const ErrorCode closed = inner_.CloseKey(key);
  // off is checked only after the inner close, so even after a power loss the key is still closed.
  if (plan_.off) return kNotReady;
  // mayThrow is false because RegistryKey's destructor reaches this method through Close, and an
  // exception leaving a destructor would end the program through std::terminate.
  if (plan_.Fails("CloseKey", "", false)) return plan_.off ? kNotReady : plan_.code;
  return closed;
}

ErrorCode FaultyRegistry::Flush(RegistryRoot root) {
  // A flush has no path, so struck names the root as "HKLM" or "HKCU".
  if (plan_.off || plan_.Fails("FlushKey", root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU"))
    return plan_.off ? kNotReady : plan_.code;
  return inner_.Flush(root);
}

ErrorCode FaultyRegistry::DeleteKey(RegistryRoot root, std::string_view path) {
  if (plan_.off || plan_.Fails("DeleteKey", path)) return plan_.off ? kNotReady : plan_.code;
  return inner_.DeleteKey(root, path);
}

ErrorCode FaultyRegistry::CountSubkeys(RegistryKeyId key, std::uint32_t& count) {
  // The key has no path to name here, so struck holds only the call's name.
  if (plan_.off || plan_.Fails("CountSubkeys", "")) return plan_.off ? kNotReady : plan_.code;
  return inner_.CountSubkeys(key, count);
}

}  // namespace kavrin::sim
