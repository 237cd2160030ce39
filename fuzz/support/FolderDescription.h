// A small folder tree as the kvpack round-trip target reads it from its input, and as the seed
// maker writes it: a byte for the compression level (taken modulo 10), a byte that picks the
// code page (modulo the table below), then files while input lasts, each a byte of length and
// that many bytes of relative path ("/" between names), then a byte of length and the content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::fuzz {

inline constexpr int kDescribedCodePages[] = {1250, 1252, 1251, 874, 1257, 1258};

struct DescribedFile {
  std::string path;  // relative, "/" between names, as given (it may name nothing sound)
  std::string content;
};

struct FolderDescription {
  int level = 1;
  int codePage = 1250;
  std::vector<DescribedFile> files;
};

inline FolderDescription ParseFolderDescription(std::string_view input) {
  FolderDescription description;
  std::size_t at = 0;
  const auto byte = [&]() -> std::size_t {
    return at < input.size() ? static_cast<unsigned char>(input[at++]) : 0;
  };
  const auto bytes = [&](std::size_t count) {
    const std::string_view taken = input.substr(std::min(at, input.size()), count);
    at += taken.size();
    return std::string(taken);
  };
  description.level = static_cast<int>(byte() % 10);
  description.codePage = kDescribedCodePages[byte() % std::size(kDescribedCodePages)];
  while (at < input.size()) {
    DescribedFile file;
    file.path = bytes(byte());
    file.content = bytes(byte());
    description.files.push_back(std::move(file));
  }
  return description;
}

// The input that ParseFolderDescription reads as description (paths and contents cut to 255 bytes).
inline std::string EncodeFolderDescription(const FolderDescription& description) {
  std::string input;
  input += static_cast<char>(description.level);
  std::size_t page = 0;
  while (page + 1 < std::size(kDescribedCodePages) && kDescribedCodePages[page] != description.codePage)
    ++page;
  input += static_cast<char>(page);
  for (const DescribedFile& file : description.files) {
    const std::string_view path = std::string_view(file.path).substr(0, 255);
    const std::string_view content = std::string_view(file.content).substr(0, 255);
    input += static_cast<char>(path.size());
    input.append(path);
    input += static_cast<char>(content.size());
    input.append(content);
  }
  return input;
}

}  // namespace kavrin::fuzz
