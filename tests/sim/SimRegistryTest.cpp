/*
 * Tests the simulated registry. Key paths and value names match regardless of case but keep the
 * case they were created with. QueryValue reports data and needed sizes as the Windows call does,
 * and handles are opened, counted, logged and closed. A root can be made to refuse writes while
 * reads go on. Removing a key removes its subkeys and turns handles still open on them into
 * errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;

TEST(SimRegistryTest, KeysAndValuesIgnoreLetterCaseAndKeepTheirOwn) {
  SimRegistry registry;
  RegistryKeyId key = 0;
  ASSERT_EQ(registry.CreateKey(kMachine, "SOFTWARE\\Mirel\\Kavrin", key), error::kSuccess);
  const std::string text = "C:\\Kavrin\\";
  // The size passed is text.size(), so the stored data has no terminating zero.
  ASSERT_EQ(
      registry.SetValue(key, "Current_Dir", regtype::kSz, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<std::uint32_t>(text.size())),
      error::kSuccess);
  ASSERT_EQ(registry.CloseKey(key), error::kSuccess);
  EXPECT_EQ(registry.GetText(kMachine, "software\\MIREL\\kavrin", "CURRENT_DIR"), text);
  EXPECT_FALSE(registry.KeyExists(kUser, "SOFTWARE\\Mirel\\Kavrin"));
  // ValueNames lists each value as path|name, in the case it was created with.
  EXPECT_EQ(registry.ValueNames(kMachine), std::vector<std::string>{"SOFTWARE\\Mirel\\Kavrin|Current_Dir"});
}

TEST(SimRegistryTest, QueryGivesTheDataAsStoredOrTheSizeItNeeds) {
  SimRegistry registry;
  registry.PutText(kMachine, "SOFTWARE\\Mirel\\Kavrin", "Current_Dir", "C:\\Kavrin\\");  // 10 bytes, no zero
  RegistryKeyId key = 0;
  ASSERT_EQ(registry.OpenKey(kMachine, "SOFTWARE\\Mirel\\Kavrin", regaccess::kQueryValue, key),
            error::kSuccess);

  std::uint32_t size = 0;
  // With no buffer the call succeeds and only sets size to the 10 bytes needed.
  EXPECT_EQ(registry.QueryValue(key, "current_dir", nullptr, nullptr, size), error::kSuccess);
  EXPECT_EQ(size, 10u);

  std::uint8_t small[4] = {};
  size = sizeof small;
  std::uint32_t type = 0;
  // A 4-byte buffer is too small, so the call gives kMoreData and raises size to 10.
  EXPECT_EQ(registry.QueryValue(key, "Current_Dir", &type, small, size), error::kMoreData);
  EXPECT_EQ(size, 10u);

  std::uint8_t buffer[256];
  // Filling the buffer with '#' shows that byte 10 is left untouched after the 10-byte copy.
  std::fill(std::begin(buffer), std::end(buffer), std::uint8_t{'#'});
  size = sizeof buffer;
  EXPECT_EQ(registry.QueryValue(key, "Current_Dir", &type, buffer, size), error::kSuccess);
  EXPECT_EQ(type, regtype::kSz);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 11), "C:\\Kavrin\\#");  // no terminator added

  size = sizeof buffer;
  EXPECT_EQ(registry.QueryValue(key, "Missing", nullptr, buffer, size), error::kFileNotFound);
  // The key was opened with kQueryValue only, so writing through it is refused.
  EXPECT_EQ(registry.SetValue(key, "Other", regtype::kSz, buffer, 1), error::kAccessDenied);
  EXPECT_EQ(registry.CloseKey(key), error::kSuccess);
  // The handle no longer exists after the first close.
  EXPECT_EQ(registry.CloseKey(key), error::kInvalidHandle);
}

TEST(SimRegistryTest, OpenNeverCreatesAndEveryHandleIsCounted) {
  SimRegistry registry;
  RegistryKeyId key = 0;
  EXPECT_EQ(registry.OpenKey(kUser, "SOFTWARE\\Mirel\\Kavrin", regaccess::kAllAccess, key),
            error::kFileNotFound);
  // A failed open leaves the handle at 0 and creates neither the key nor its parents.
  EXPECT_EQ(key, 0u);
  EXPECT_FALSE(registry.KeyExists(kUser, "SOFTWARE\\Mirel"));
  {
    // Each RegistryKey closes its handle at the end of the scope. Two opens of one key still get
    // distinct ids.
    RegistryKey first(registry), second(registry);
    ASSERT_EQ(first.Create(kUser, "SOFTWARE\\Mirel\\Kavrin"), error::kSuccess);
    ASSERT_EQ(second.Open(kUser, "Software\\Mirel\\Kavrin", regaccess::kSetValue), error::kSuccess);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(registry.OpenKeys(), 2u);
  }
  EXPECT_EQ(registry.OpenKeys(), 0u);
  // The log keeps each path in the case it was passed and shows the access mask in hex. Closes log
  // no path.
  EXPECT_EQ(registry.Calls(),
            (std::vector<std::string>{"OpenKey HKCU\\SOFTWARE\\Mirel\\Kavrin 0xf003f",
                                      "CreateKey HKCU\\SOFTWARE\\Mirel\\Kavrin",
                                      "OpenKey HKCU\\Software\\Mirel\\Kavrin 0x2", "CloseKey", "CloseKey"}));
}

TEST(SimRegistryTest, DeniedWritesStillLetExistingKeysBeRead) {
  SimRegistry registry;
  registry.PutDword(kMachine, "SOFTWARE\\Mirel\\Kavrin", "WPverHI", 31);
  // From here on, writes under the machine root are refused; the value put before stays readable.
  registry.DenyWrites(kMachine);
  RegistryKey key(registry);
  EXPECT_EQ(key.Open(kMachine, "SOFTWARE\\Mirel\\Kavrin", regaccess::kAllAccess), error::kAccessDenied);
  // Creating a missing key under a write-denied root fails and leaves nothing behind.
  EXPECT_EQ(key.Create(kMachine, "SOFTWARE\\Mirel\\Other"), error::kAccessDenied);
  EXPECT_FALSE(registry.KeyExists(kMachine, "SOFTWARE\\Mirel\\Other"));
  // An existing key opens for reading, even through CreateKey; writing through it is refused.
  ASSERT_EQ(key.Create(kMachine, "SOFTWARE\\Mirel\\Kavrin"), error::kSuccess);
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(registry.SetValue(key.id(), "WPverHI", regtype::kDword, zero, 4), error::kAccessDenied);
  EXPECT_EQ(registry.DeleteValue(key.id(), "WPverHI"), error::kAccessDenied);
  std::uint8_t data[4];
  std::uint32_t size = 4;
  EXPECT_EQ(registry.QueryValue(key.id(), "WPverHI", nullptr, data, size), error::kSuccess);
  EXPECT_EQ(registry.GetDword(kMachine, "SOFTWARE\\Mirel\\Kavrin", "wpverhi"), 31u);
}

TEST(SimRegistryTest, DeleteValueAndRemovedKeys) {
  SimRegistry registry;
  registry.PutText(kUser, "SOFTWARE\\Mirel\\Kavrin", "Current_Dir", "");
  RegistryKey key(registry);
  ASSERT_EQ(key.Open(kUser, "SOFTWARE\\Mirel\\Kavrin", regaccess::kAllAccess), error::kSuccess);
  EXPECT_EQ(registry.DeleteValue(key.id(), "CURRENT_DIR"), error::kSuccess);
  EXPECT_EQ(registry.DeleteValue(key.id(), "Current_Dir"), error::kFileNotFound);
  // Removing SOFTWARE\Mirel takes its subkey with it but leaves its parent.
  registry.RemoveKey(kUser, "SOFTWARE\\Mirel");
  EXPECT_FALSE(registry.KeyExists(kUser, "SOFTWARE\\Mirel\\Kavrin"));
  EXPECT_TRUE(registry.KeyExists(kUser, "SOFTWARE"));
  // The handle opened earlier is still held, but its key is gone.
  EXPECT_EQ(registry.DeleteValue(key.id(), "Current_Dir"), 1018u);  // ERROR_KEY_DELETED
}

}  // namespace
}  // namespace kavrin::sim
