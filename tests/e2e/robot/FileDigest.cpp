/*
 * Computes a file's SHA-256 as lowercase hex through Windows CNG, hashing an optional prefix
 * string ahead of the file's bytes. The file and hash handles sit in small owning structs, so
 * every early return releases them. Any failed open, read or hash step returns false, and hex is
 * rewritten only after the hash finished.
 */
#include "FileDigest.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <vector>

#include "Text.h"

namespace robot {
namespace {

// Reads the file in blocks of 1 MiB.
constexpr DWORD kReadBlock = 1 << 20;

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

struct HashHandles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash is destroyed before the algorithm provider it was created from.
  ~HashHandles() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

}  // namespace

bool HashFile(const std::string& path, std::string& hex, const std::string& prefix) {
  FileHandle file{::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  HashHandles sha;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&sha.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(sha.algorithm, &sha.hash, nullptr, 0, nullptr, 0, 0))) {
    return false;
  }
  if (!prefix.empty() &&
      !BCRYPT_SUCCESS(::BCryptHashData(sha.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(prefix.data())),
                                       static_cast<ULONG>(prefix.size()), 0)))
    return false;
  std::vector<std::uint8_t> block(kReadBlock);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.handle, block.data(), kReadBlock, &got, nullptr)) return false;
    // A successful ReadFile that returns zero bytes marks the end of the file.
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(sha.hash, block.data(), got, 0))) return false;
  }
  std::uint8_t digest[32];
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(sha.hash, digest, sizeof digest, 0))) return false;
  static const char kDigits[] = "0123456789abcdef";
  hex.clear();
  // Each byte gives two digits, high nibble first: 0xBA becomes "ba". The 32 bytes make 64
  // characters.
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return true;
}

}  // namespace robot
