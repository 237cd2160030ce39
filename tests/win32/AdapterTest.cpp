// The parts of the Win32 adapter that the contract suite does not reach: the modal dialog and
// its failures, dialog controls, the progress bar, sounds, shell folders, the package resource.
// Runs under Wine in a virtual display.
#include <gtest/gtest.h>

#include <stdexcept>
#include <memory>
#include <string>
#include <thread>

#include "package/Sha256.h"
#include "platform/base/Ascii.h"
#include "platform/win32/Handles.h"
#include <sddl.h>
#include "platform/win32/Win32Platform.h"
#include "SystemLibrary.h"
#include "RegistryRedirection.h"

namespace kavrin::win32 {
namespace {

// The dialog item id the tests read and write in TESTDIALOG.
constexpr int kFolderField = 101;

// Each test gets a new adapter. os_ is declared after windows_, so it binds to a platform that is
// already constructed.
class Win32AdapterTest : public ::testing::Test {
 protected:
  Win32Platform windows_;
  Platform& os_ = windows_.platform();
};

TEST_F(Win32AdapterTest, DialogRunsTheCoreProcedureAndReturnsWhatItEndedWith) {
  std::string full, cut;
  std::intptr_t previousRange = 0;
  const auto procedure = [&](WindowHandle dialog, std::uint32_t message, std::uintptr_t,
                             std::intptr_t) -> std::intptr_t {
    if (message != wm::kInitDialog) return 0;
    os_.ui.SetItemText(dialog, kFolderField, "C:\\Program Files\\Kavrin\\");
    full = os_.ui.ItemText(dialog, kFolderField, 255);
    // The limit counts characters: 3 gives the first three, "C:\", so the text is cut rather than
    // refused.
    cut = os_.ui.ItemText(dialog, kFolderField, 3);
    const WindowHandle bar = os_.ui.CreateProgressBar(dialog, 10, 10, 100, 10);
    EXPECT_NE(bar, 0u);
    // The message returns the range it replaces, here the bar's default of 0 to 100.
    previousRange = os_.ui.Send(bar, wm::kPbmSetRange, 0, MakeLongParam(0, 2048));
    EXPECT_TRUE(os_.ui.Destroy(bar));
    const WindowHandle field = os_.ui.Item(dialog, kFolderField);
    // Enable returns whether the window was disabled before the call, so the first call gives
    // false and the second true.
    EXPECT_FALSE(os_.ui.Enable(field, false));  // it was enabled
    EXPECT_TRUE(os_.ui.Enable(field, true));    // it was disabled
    // The value passed here is what RunModalDialog returns.
    os_.ui.EndModalDialog(dialog, 7);
    return 1;
  };
  EXPECT_EQ(os_.ui.RunModalDialog("TESTDIALOG", procedure), 7);
  EXPECT_EQ(full, "C:\\Program Files\\Kavrin\\");
  EXPECT_EQ(cut, "C:\\");
  EXPECT_EQ(previousRange, MakeLongParam(0, 100));  // the progress bar's own range until then
}

TEST_F(Win32AdapterTest, FailureOfTheProcedureEndsTheDialogAndIsRaisedAfterIt) {
  int calls = 0;
  const auto procedure = [&](WindowHandle, std::uint32_t message, std::uintptr_t,
                             std::intptr_t) -> std::intptr_t {
    ++calls;
    // The throw happens inside the window procedure. The adapter must catch it, end the dialog and
    // raise it again once RunModalDialog unwinds.
    if (message == wm::kInitDialog) throw std::runtime_error("package damaged");
    return 0;
  };
  try {
    os_.ui.RunModalDialog("TESTDIALOG", procedure);
    ADD_FAILURE() << "no failure came out of the dialog";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "package damaged");
  }
  EXPECT_EQ(calls, 1);  // nothing more reached the procedure once it had failed
}

TEST_F(Win32AdapterTest, DialogWithoutTemplateGivesMinusOne) {
  const auto procedure = [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    return 0;
  };
  // A template the resources lack makes the dialog fail to start, and this shows as -1, not as an
  // exception.
  EXPECT_EQ(os_.ui.RunModalDialog("NOSUCHDIALOG", procedure), -1);
}

TEST_F(Win32AdapterTest, PumpDispatchesWhatWaitsAndLeavesTheQuitRequest) {
  constexpr std::uint32_t kProbe = 0x8000 + 7;  // WM_APP + 7
  bool pumped = false;
  const auto procedure = [&](WindowHandle dialog, std::uint32_t message, std::uintptr_t,
                             std::intptr_t) -> std::intptr_t {
    if (message == wm::kInitDialog) {
      ::PostMessageA(reinterpret_cast<HWND>(dialog), kProbe, 0, 0);
      // The pump dispatches the posted message to the procedure before EndModalDialog runs, so
      // pumped is set in time and the dialog returns 1.
      os_.ui.PumpPendingMessages();
      os_.ui.EndModalDialog(dialog, pumped ? 1 : 0);
      return 1;
    }
    if (message == kProbe) pumped = true;
    return 0;
  };
  EXPECT_EQ(os_.ui.RunModalDialog("TESTDIALOG", procedure), 1);

  ::PostQuitMessage(5);
  // The quit request must stay queued. PeekMessage with PM_REMOVE checks its code of 5 and also
  // takes it out, so no later test sees it.
  os_.ui.PumpPendingMessages();
  MSG quit;
  ASSERT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 5u);
}

TEST_F(Win32AdapterTest, LargeReadsAndWritesGoInSeveralCalls) {
  char folder[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof folder, folder);
  const std::string path =
      std::string(folder) + "KavrinLarge-" + std::to_string(::GetCurrentProcessId()) + ".bin";
  std::string data(std::size_t{40} << 20, '\0');  // more than two of the adapter's calls
  // i / 4096 shifts the byte pattern every 4 KiB, so a chunk written at the wrong offset would not
  // match the data there.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  {
    auto file = os_.files.Open(path, FileMode::kCreateAlways);
    ASSERT_NE(file, nullptr);
    const IoResult written = file->Write(data.data(), data.size());
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.count, data.size());
    EXPECT_EQ(file->Close(), error::kSuccess);
  }
  {
    auto file = os_.files.Open(path, FileMode::kRead);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), data.size());
    // Ten bytes more than the file holds, so the read stops at the end of the file.
    std::string back(data.size() + 10, '\0');
    const IoResult read = file->Read(back.data(), back.size());
    EXPECT_TRUE(read.ok());
    ASSERT_EQ(read.count, data.size());  // short of what was asked: the end of the file
    back.resize(read.count);
    EXPECT_TRUE(back == data);
  }
  EXPECT_TRUE(os_.files.RemoveFile(path));
}

TEST_F(Win32AdapterTest, ExecuteReportsAStartedProgram) {
  // cmd.exe exits at once; only whether it started is checked.
  EXPECT_TRUE(os_.shell.Execute(0, "open", "cmd.exe", "/c exit", "", SW_HIDE));
}

TEST_F(Win32AdapterTest, SoundsComeFromTheMultimediaLibraryOfTheSystemFolder) {
  // Playing nothing still makes the adapter load winmm.dll, whose path the next check inspects.
  os_.sound.PlayAlias(nullptr, 0);
  std::string loadedFrom;
  EXPECT_TRUE(LoadedFromSystemFolder("winmm.dll", loadedFrom)) << loadedFrom;
  EXPECT_TRUE(os_.sound.Beep(0));
}

TEST_F(Win32AdapterTest, ShellFolders) {
  const std::optional<std::string> programs = os_.shell.SpecialFolderPath(0, csidl::kProgramFiles);
  ASSERT_TRUE(programs.has_value());
  EXPECT_TRUE(EqualsIgnoringCase(*programs, "C:\\Program Files (x86)"))
      << *programs;  // a 32-bit program's view
  // A folder id the adapter has no path for gives nullopt.
  EXPECT_EQ(os_.shell.SpecialFolderPath(0, 0x7F), std::nullopt);
}

TEST_F(Win32AdapterTest, ShutdownPrivilegeIsEnabledForAnAdministrator) {
  EXPECT_TRUE(os_.shell.EnableShutdownPrivilege());
}

TEST_F(Win32AdapterTest, PackageIsTheRawDataResource) {
  const auto package = os_.resources.Package();
  ASSERT_TRUE(package.has_value());
  // The test executable's resources hold "kvz" as the package and "kvm" as its manifest.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(package->data()), package->size()), "kvz");
  const auto manifest = os_.resources.PackageManifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(manifest->data()), manifest->size()), "kvm");
}

// The package read through the executable's own file is the resource, byte for byte, with its
// digest beside it. While that file is held, nobody can rename, write or delete the executable.
TEST_F(Win32AdapterTest, PackageFileIsTheResourceReadFromTheExecutableWhichStaysUnchangeable) {
  // Starts nonzero, so success must be written by OpenPackageFile and cannot be left over.
  ErrorCode code = 1;
  std::unique_ptr<File> file = os_.resources.OpenPackageFile(code);
  ASSERT_TRUE(file) << "system error " << code;
  EXPECT_EQ(code, error::kSuccess);
  EXPECT_EQ(file->Size(), 3u);
  char bytes[8] = {};
  IoResult read = file->Read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, read.count), "kvz");
  // Reads stop at the resource's end, even though the executable goes on past it.
  EXPECT_EQ(file->Read(bytes, 1).count, 0u) << "the window ends with the resource";
  ASSERT_TRUE(file->Seek(1));
  read = file->Read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, read.count), "vz");
  // Seeking to 4 lies past the 3-byte window and fails.
  EXPECT_FALSE(file->Seek(4));
  EXPECT_FALSE(file->Write("x", 1).ok());

  const std::optional<Sha256Digest> digest = os_.resources.PackageDigest();
  ASSERT_TRUE(digest);
  const std::unique_ptr<Sha256> sha = StartSha256();
  sha->Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("kvz"), 3));
  // The stored digest is the SHA-256 of the package bytes alone.
  EXPECT_EQ(sha->Finish(), digest);

  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring moved = std::wstring(self) + L".moved";
  const bool renamed = ::MoveFileW(self, moved.c_str()) != 0;
  // If the rename succeeds it is undone, so the executable stays where the rest of the run expects
  // it.
  if (renamed) ::MoveFileW(moved.c_str(), self);
  EXPECT_FALSE(renamed);
  // Full sharing is requested, so a failure comes from the open package file's hold and not from
  // this handle's own sharing.
  UniqueHandle writer(::CreateFileW(self, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(writer.valid());
  EXPECT_FALSE(::DeleteFileW(self));
  // Closing releases the hold on the executable.
  EXPECT_EQ(file->Close(), error::kSuccess);
}

// The install lock is held against every other thread and process until it goes (under Wine,
// which has no private namespaces, on its name protected by a DACL).
TEST_F(Win32AdapterTest, InstallLockIsExclusiveUntilReleased) {
  constexpr char kName[] = "Global\\KavrinAdapterTest.Lock";
  std::unique_ptr<ExclusiveLock> held;
  ASSERT_EQ(os_.processes.TryExclusiveLock(kName, held), LockResult::kAcquired);
  // Another thread, as another installer would.
  const auto tryElsewhere = [&] {
    LockResult result = LockResult::kAcquired;
    // A separate thread asks for the same name. Joining before the return makes result safe to
    // read.
    std::thread([&] {
      std::unique_ptr<ExclusiveLock> lock;
      result = os_.processes.TryExclusiveLock(kName, lock);
    }).join();
    return result;
  };
  EXPECT_EQ(tryElsewhere(), LockResult::kBusy);
  // Releasing the lock lets the next attempt acquire it.
  held.reset();
  EXPECT_EQ(tryElsewhere(), LockResult::kAcquired);
}

// An object of the lock's name that another made first and that denies the administrators (a
// squatter's) never leaves an install without its lock: in the administrators' private namespace
// the name is not theirs to take, and without one (Wine) the lock fails.
TEST_F(Win32AdapterTest, ASquattedLockNameNeverGivesALockAnotherControls) {
  constexpr char kName[] = "Global\\KavrinAdapterTest.Squatted";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // "D:P" is a protected DACL with no entries, which grants access to no one.
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P", SDDL_REVISION_1, &descriptor, nullptr));
  const UniqueLocalMemory descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES denying{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const UniqueHandle squatter(::CreateMutexA(&denying, FALSE, kName));
  ASSERT_TRUE(squatter.valid());
  std::unique_ptr<ExclusiveLock> lock;
  const LockResult result = os_.processes.TryExclusiveLock(kName, lock);
  // A boundary descriptor can be made only where private namespaces exist. It is deleted at once
  // and serves only to choose the expected outcome.
  const HANDLE boundary = ::CreateBoundaryDescriptorW(L"KavrinAdapterTest", 0);
  if (boundary != nullptr) {
    ::DeleteBoundaryDescriptor(boundary);
    EXPECT_EQ(result, LockResult::kAcquired);
  } else {
    EXPECT_EQ(result, LockResult::kFailed);
    EXPECT_EQ(lock, nullptr);
  }
}

TEST_F(Win32AdapterTest, RedirectedRegistryKeepsTheMachineUntouched) {
  const std::string_view productKey = "SOFTWARE\\Mirel\\Kavrin";
  const std::uint8_t data[] = {'C', ':', '\\'};
  std::string scratch;
  {
    // While the redirection lives, registry writes land under a scratch key. Its path is kept so
    // it can be checked after the redirection is gone.
    const RegistryRedirection redirection;
    ASSERT_TRUE(redirection.active());
    scratch = redirection.scratchPath();
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      RegistryKey key(os_.registry);
      ASSERT_EQ(key.Create(root, productKey), error::kSuccess);
      ASSERT_EQ(os_.registry.SetValue(key.id(), "RedirectionProbe", regtype::kSz, data, sizeof data),
                error::kSuccess);
      std::uint8_t back[8] = {};
      std::uint32_t size = sizeof back;
      ASSERT_EQ(os_.registry.QueryValue(key.id(), "RedirectionProbe", nullptr, back, size), error::kSuccess);
      EXPECT_EQ(size, sizeof data);
    }
  }
  // After the redirection ends, the real keys, if they exist at all, must not hold the probe
  // value.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    UniqueKey key;
    if (::RegOpenKeyExA(root, std::string(productKey).c_str(), 0, KEY_QUERY_VALUE, key.receive()) ==
        ERROR_SUCCESS) {
      EXPECT_EQ(::RegQueryValueExA(key.get(), "RedirectionProbe", nullptr, nullptr, nullptr, nullptr),
                ERROR_FILE_NOT_FOUND);
    }
  }
  // The scratch key itself is removed when the redirection ends.
  UniqueKey gone;
  EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, scratch.c_str(), 0, KEY_QUERY_VALUE, gone.receive()),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kavrin::win32
