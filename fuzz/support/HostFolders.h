// Real folders for the kvpack fuzz targets: a work folder for each input under the temporary
// folder, whole files written and read, a folder read back as
// the files it holds, and names between UTF-8 and a Windows code page through iconv.
#pragma once

#include <iconv.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Oracle.h"

namespace kavrin::fuzz {

namespace fs = std::filesystem;

// A folder of one input's own under the temporary folder, removed with all it holds when the
// input is done; an input that stops at a finding leaves it, to be looked at.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "kavrin-fuzz-XXXXXX").string();
    Expect(::mkdtemp(pattern.data()) != nullptr, "a work folder is made under the temporary folder");
    path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteWhole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Every file under folder by its relative path ("/" between names) with its bytes; a symbolic
// link, an empty folder or anything else than a file shows as "?" + its path with no bytes.
inline std::map<std::string, std::string> ReadTree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), folder).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_regular_file(status)) {
      tree[relative] = ReadWhole(it->path());
    } else if (!fs::is_directory(status) || fs::is_empty(it->path())) {
      tree["?" + relative] = "";
    }
  }
  Expect(!ec, "the folder can be read back");
  return tree;
}

// Names between UTF-8 and the Windows code page codePage, as iconv converts them; nullopt for a
// name that has no form in the other.
inline std::optional<std::string> Converted(std::string_view text, const std::string& from,
                                            const std::string& to) {
  const iconv_t handle = iconv_open(to.c_str(), from.c_str());
  Expect(handle != reinterpret_cast<iconv_t>(-1), "iconv knows the code page");
  std::string input(text);
  std::string output(text.size() * 4 + 16, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t inLeft = input.size(), outLeft = output.size();
  const bool done = iconv(handle, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(handle, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(handle);
  if (!done) return std::nullopt;
  output.resize(output.size() - outLeft);
  return output;
}

inline std::optional<std::string> ToCodePage(std::string_view utf8, int codePage) {
  return Converted(utf8, "UTF-8", "CP" + std::to_string(codePage));
}

inline std::optional<std::string> FromCodePage(std::string_view stored, int codePage) {
  return Converted(stored, "CP" + std::to_string(codePage), "UTF-8");
}

}  // namespace kavrin::fuzz
