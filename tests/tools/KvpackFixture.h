// What the kvpack tests share: whole files read and written, and a temporary folder of each
// test's own in which kvpack runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Kvpack.h"

namespace kavrin::testing {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder of its own for each test, and kvpack run on it.
class KvpackFixture : public ::testing::Test {
 protected:
  KvpackFixture() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("kvpack-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~KvpackFixture() override { fs::remove_all(root); }

  int Run(std::vector<std::string> args, const host::KvpackSettings& settings = {}) {
    std::ostringstream out, err;
    const int code = host::RunKvpack(args, out, err, settings);
    output = out.str();
    errors = err.str();
    return code;
  }

  std::string PackageFile(const std::string& bytes) {
    const fs::path path = root / "given.kvz";
    WriteAll(path, bytes);
    return path.string();
  }

  // The names in folder, for checking that nothing was left behind.
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root;
  std::string output, errors;
};

}  // namespace kavrin::testing
