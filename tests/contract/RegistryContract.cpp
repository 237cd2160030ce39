// The registry: keys and values the way the settings code reaches them, on every adapter.
#include <string>
#include <vector>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

class RegistryContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    hive_ = world_->TestRegistryRoot();
    key_ = world_->TestKeyPath();
  }
  ErrorCode SetText(RegistryKeyId key, std::string_view name, std::string_view text) {
    return registry().SetValue(key, name, regtype::kSz, reinterpret_cast<const std::uint8_t*>(text.data()),
                               static_cast<std::uint32_t>(text.size()));
  }

  RegistryRoot hive_{};
  std::string key_;
};

TEST_F(RegistryContract, OpenNeverCreatesTheKey) {
  RegistryKeyId id = 0;
  EXPECT_EQ(registry().OpenKey(hive_, key_, regaccess::kAllAccess, id), error::kFileNotFound);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(registry().OpenKey(hive_, key_, regaccess::kQueryValue, id), error::kFileNotFound);
}

TEST_F(RegistryContract, CreateMakesMissingParentsAndOpensExistingKeys) {
  RegistryKey deep(registry());
  ASSERT_EQ(deep.Create(hive_, key_ + "\\Mirel\\Kavrin"), error::kSuccess);
  EXPECT_EQ(deep.Close(), error::kSuccess);

  RegistryKey parent(registry());
  EXPECT_EQ(parent.Open(hive_, key_ + "\\MIREL", regaccess::kQueryValue), error::kSuccess);
  RegistryKey again(registry());
  EXPECT_EQ(again.Create(hive_, key_ + "\\mirel\\kavrin"), error::kSuccess);

  // Doubled and trailing backslashes count for nothing; a leading one makes a bad path.
  RegistryKey spelled(registry());
  EXPECT_EQ(spelled.Open(hive_, key_ + "\\\\Mirel\\Kavrin\\", regaccess::kQueryValue), error::kSuccess);
  EXPECT_EQ(spelled.Open(hive_, "\\" + key_, regaccess::kQueryValue), 161u);  // ERROR_BAD_PATHNAME
}

// RegSetValueExA takes a text's length without its terminator; when the byte after the text in
// memory is a zero, the system stores that zero too, so what is stored depends on the caller's
// buffer. Readers must take both forms.
TEST_F(RegistryContract, TextIsStoredAsGivenOrWithTheZeroThatFollowsIt) {
  RegistryKey key(registry());
  ASSERT_EQ(key.Create(hive_, key_), error::kSuccess);
  const char followed[] = "C:\\Kavrin\\X";  // the text and a byte that is not zero
  ASSERT_EQ(registry().SetValue(key.id(), "Current_Dir", regtype::kSz,
                                reinterpret_cast<const std::uint8_t*>(followed), 10),
            error::kSuccess);
  ASSERT_EQ(SetText(key.id(), "Terminated", "C:\\Kavrin\\"), error::kSuccess);  // the literal's zero follows

  std::uint8_t buffer[256];
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = regtype::kNone;
  ASSERT_EQ(registry().QueryValue(key.id(), "CURRENT_DIR", &type, buffer, size), error::kSuccess);
  EXPECT_EQ(type, regtype::kSz);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "C:\\Kavrin\\");
  size = sizeof buffer;
  ASSERT_EQ(registry().QueryValue(key.id(), "terminated", &type, buffer, size), error::kSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), std::string("C:\\Kavrin\\", 11));

  // Without a buffer the query gives the size; with one too small it gives kMoreData and the size.
  size = 0;
  EXPECT_EQ(registry().QueryValue(key.id(), "Current_Dir", nullptr, nullptr, size), error::kSuccess);
  EXPECT_EQ(size, 10u);
  std::uint8_t small[4];
  size = sizeof small;
  EXPECT_EQ(registry().QueryValue(key.id(), "Current_Dir", nullptr, small, size), error::kMoreData);
  EXPECT_EQ(size, 10u);
  size = 10;  // exactly the data's size
  EXPECT_EQ(registry().QueryValue(key.id(), "Current_Dir", nullptr, buffer, size), error::kSuccess);
  EXPECT_EQ(size, 10u);

  // An empty text is a value with no data.
  ASSERT_EQ(SetText(key.id(), "Empty", ""), error::kSuccess);
  size = sizeof buffer;
  EXPECT_EQ(registry().QueryValue(key.id(), "Empty", &type, buffer, size), error::kSuccess);
  EXPECT_EQ(size, 0u);
}

TEST_F(RegistryContract, NumbersAndLargeData) {
  RegistryKey key(registry());
  ASSERT_EQ(key.Create(hive_, key_), error::kSuccess);
  const std::uint8_t version[4] = {31, 0, 0, 0};
  ASSERT_EQ(registry().SetValue(key.id(), "WPverHI", regtype::kDword, version, 4), error::kSuccess);
  std::uint8_t read[4] = {};
  std::uint32_t size = 4;
  std::uint32_t type = regtype::kNone;
  ASSERT_EQ(registry().QueryValue(key.id(), "wpverhi", &type, read, size), error::kSuccess);
  EXPECT_EQ(type, regtype::kDword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(read[0], 31);

  const std::vector<std::uint8_t> large(300, 0x5A);
  ASSERT_EQ(registry().SetValue(key.id(), "Large", regtype::kBinary, large.data(), 300), error::kSuccess);
  std::uint8_t buffer[256];
  size = sizeof buffer;
  EXPECT_EQ(registry().QueryValue(key.id(), "Large", nullptr, buffer, size), error::kMoreData);
  EXPECT_EQ(size, 300u);
}

TEST_F(RegistryContract, DeleteValue) {
  RegistryKey key(registry());
  ASSERT_EQ(key.Create(hive_, key_), error::kSuccess);
  ASSERT_EQ(SetText(key.id(), "Buletin", "N"), error::kSuccess);
  EXPECT_EQ(registry().DeleteValue(key.id(), "BULETIN"), error::kSuccess);
  EXPECT_EQ(registry().DeleteValue(key.id(), "Buletin"), error::kFileNotFound);
  std::uint8_t buffer[8];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(registry().QueryValue(key.id(), "Buletin", nullptr, buffer, size), error::kFileNotFound);
}

TEST_F(RegistryContract, AccessIsCheckedOnEveryHandle) {
  {
    RegistryKey created(registry());
    ASSERT_EQ(created.Create(hive_, key_), error::kSuccess);
    ASSERT_EQ(SetText(created.id(), "Value", "v"), error::kSuccess);
  }
  RegistryKey reading(registry());
  ASSERT_EQ(reading.Open(hive_, key_, regaccess::kQueryValue), error::kSuccess);
  EXPECT_EQ(SetText(reading.id(), "Value", "w"), error::kAccessDenied);
  EXPECT_EQ(registry().DeleteValue(reading.id(), "Value"), error::kAccessDenied);

  RegistryKey writing(registry());
  ASSERT_EQ(writing.Open(hive_, key_, regaccess::kSetValue), error::kSuccess);
  EXPECT_EQ(SetText(writing.id(), "Value", "w"), error::kSuccess);
  std::uint8_t buffer[8];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(registry().QueryValue(writing.id(), "Value", nullptr, buffer, size), error::kAccessDenied);
}

// The undo removes a key it made with DeleteKey, and keeps one that holds another program's keys
// by then: it tells the two apart by counting the sub-keys.
TEST_F(RegistryContract, AKeyWithSubKeysStaysAndSaysHowManyItHas) {
  const std::string sub = key_ + "\\Other";
  RegistryKey made(registry());
  ASSERT_EQ(made.Create(hive_, sub), error::kSuccess);
  ASSERT_EQ(made.Close(), error::kSuccess);

  EXPECT_NE(registry().DeleteKey(hive_, key_), error::kSuccess);
  RegistryKey key(registry());
  ASSERT_EQ(key.Open(hive_, key_, regaccess::kQueryValue), error::kSuccess);
  std::uint32_t count = 0;
  ASSERT_EQ(registry().CountSubkeys(key.id(), count), error::kSuccess);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(registry().DeleteKey(hive_, sub), error::kSuccess);
  ASSERT_EQ(registry().CountSubkeys(key.id(), count), error::kSuccess);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(key.Close(), error::kSuccess);
  EXPECT_EQ(registry().DeleteKey(hive_, key_), error::kSuccess);
  EXPECT_EQ(registry().DeleteKey(hive_, key_), error::kFileNotFound);
}

TEST_F(RegistryContract, ClosedKeysAreGone) {
  RegistryKeyId id = 0;
  ASSERT_EQ(registry().CreateKey(hive_, key_, id), error::kSuccess);
  EXPECT_EQ(registry().CloseKey(id), error::kSuccess);
  EXPECT_EQ(registry().CloseKey(id), error::kInvalidHandle);
}

}  // namespace
}  // namespace kavrin::contract
