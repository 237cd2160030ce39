// The floor of an install: a console Win32 program that only writes the files of a payload from
// memory, with the same calls per file an installer cannot do without (make the folders, create
// the file, write its bytes, close it), and nothing else: no package, no inflate, no digest, no
// journal, no log, no window. bench/vs-nsis times it beside the installers.
//
//   floor_writer.exe LIST TARGET   LIST: one "SIZE<TAB>RELATIVE\PATH" line per file
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr DWORD kChunk = 1 << 20;

// Makes every missing folder of path below its drive's root, remembering those made or seen.
bool MakeFolders(const std::string& path, std::size_t from, std::unordered_set<std::string>& known) {
  for (std::size_t at = path.find('\\', from); at != std::string::npos; at = path.find('\\', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (known.count(folder) != 0) continue;
    if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    known.insert(folder);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_writer LIST TARGET\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  std::string target = argv[2];
  if (!list) {
    std::fprintf(stderr, "floor_writer: cannot read %s\n", argv[1]);
    return 1;
  }
  if (target.empty() || target.back() != '\\') target += '\\';
  std::vector<char> bytes(kChunk);
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  std::unordered_set<std::string> known;
  std::string line;
  while (std::getline(list, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::uint64_t left = std::stoull(line.substr(0, tab));
    const std::string path = target + line.substr(tab + 1);
    if (!MakeFolders(path, 3, known)) {
      std::fprintf(stderr, "floor_writer: cannot make the folders of %s\n", path.c_str());
      return 1;
    }
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "floor_writer: cannot create %s\n", path.c_str());
      return 1;
    }
    bool written = true;
    while (written && left > 0) {
      const DWORD ask = left < kChunk ? static_cast<DWORD>(left) : kChunk;
      DWORD done = 0;
      written = ::WriteFile(file, bytes.data(), ask, &done, nullptr) && done == ask;
      left -= ask;
    }
    if (!::CloseHandle(file) || !written) {
      std::fprintf(stderr, "floor_writer: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
