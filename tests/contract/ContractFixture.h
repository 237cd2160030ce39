// What every contract test starts from: a fresh world and small helpers built on the seam.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ContractWorld.h"

namespace kavrin::contract {

class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = MakeContractWorld();
    root_ = world_->Root();
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(root_.back(), '\\');
  }

  Platform& os() { return world_->platform(); }
  FileSystem& files() { return world_->platform().files; }
  Registry& registry() { return world_->platform().registry; }
  Processes& processes() { return world_->platform().processes; }
  // A path inside the world's folder.
  std::string At(std::string_view name) const { return root_ + std::string(name); }

  // Writes content to path (created or emptied); true when every byte went and the close held.
  bool WriteFile(const std::string& path, std::string_view content) {
    auto file = files().Open(path, FileMode::kCreateAlways);
    if (!file) return false;
    const IoResult written = file->Write(content.data(), content.size());
    return written.ok() && written.count == content.size() && file->Close() == error::kSuccess;
  }
  // The whole content of path, or nullopt when it cannot be opened for reading.
  std::optional<std::string> ReadFile(const std::string& path) {
    auto file = files().Open(path, FileMode::kRead);
    if (!file) return std::nullopt;
    std::string content(static_cast<std::size_t>(file->Size()), '\0');
    const IoResult read = file->Read(content.data(), content.size());
    if (!read.ok()) return std::nullopt;
    content.resize(read.count);
    return content;
  }

  std::unique_ptr<ContractWorld> world_;
  std::string root_;
};

}  // namespace kavrin::contract
