// The user's locale and the executable's string tables and resources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/seam/Digest.h"
#include "platform/seam/Files.h"

namespace kavrin {

class Locale {
 public:
  virtual ~Locale() = default;
  // GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE): four hexadecimal digits as the
  // system writes them ("0405", "041b"); empty when the system gives nothing.
  virtual std::string UserLanguageId() = 0;
  // LoadStringA(module, id) with a buffer of 1,024: the text in the system code page, or
  // nullopt when the table has no such text.
  virtual std::optional<std::string> LoadText(std::uint32_t id) = 0;
  // FormatMessageA for a system error code: the system's own sentence in the system code page,
  // without its line end; empty when the system has none.
  virtual std::string SystemErrorText(std::uint32_t code) = 0;
  // A text in the system code page as UTF-8.
  virtual std::string ToUtf8(std::string_view text) = 0;
};

class Resources {
 public:
  virtual ~Resources() = default;
  // The bytes of the RT_RCDATA resource "IDR_ZIP"; nullopt when the executable has none.
  virtual std::optional<std::span<const std::uint8_t>> Package() = 0;
  // The same bytes as the executable's file holds them, read through a handle of its own (so
  // that reading them touches none of the mapped image): a read-only file whose first byte is
  // the package's first and whose size is the package's. While it is open nobody may write,
  // rename or delete the executable's file. Null, with the system's code in code, when the file
  // cannot be opened or does not hold the resource whole.
  virtual std::unique_ptr<File> OpenPackageFile(ErrorCode& code) = 0;
  // The SHA-256 of the package that the build wrote beside it, as the RT_RCDATA resource
  // "IDR_ZIP_SHA256" (64 lowercase hex characters); nullopt when it is missing or malformed.
  virtual std::optional<Sha256Digest> PackageDigest() = 0;
  // A new SHA-256 computation.
  virtual std::unique_ptr<Sha256> StartSha256() = 0;
};

}  // namespace kavrin
