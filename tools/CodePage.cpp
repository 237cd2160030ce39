/*
 * Converts text between UTF-8 and a Windows code page named "CP" plus its number, through iconv,
 * one direction per converter. A converter whose iconv_open failed keeps a null handle: Convert
 * then gives nullopt and the destructor closes nothing. CheckCodePage accepts a number only when
 * it is in the single-byte range and iconv can open a converter to it.
 */
#include "tools/CodePage.h"

#include <cerrno>
#include <iconv.h>

namespace kavrin::host {

CodePageConverter::CodePageConverter(int codePage, bool toCodePage) {
  const std::string windows = "CP" + std::to_string(codePage);
  const iconv_t handle =
      toCodePage ? iconv_open(windows.c_str(), "UTF-8") : iconv_open("UTF-8", windows.c_str());
  // iconv_open gives (iconv_t)-1 on failure; handle_ then stays nullptr, which valid() reports.
  if (handle != reinterpret_cast<iconv_t>(-1)) handle_ = handle;
}

CodePageConverter::~CodePageConverter() {
  if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

std::optional<std::string> CodePageConverter::Convert(std::string_view text) const {
  if (handle_ == nullptr) return std::nullopt;
  const auto handle = static_cast<iconv_t>(handle_);
  // Resets the shift state left by an earlier call, so one converter can serve many names, even
  // after a failed one.
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  std::string input(text);
  // Four output bytes per input byte plus 16 for the closing flush, so 10 input bytes get a
  // 56-byte buffer.
  std::string output(text.size() * 4 + 16, '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  // A failure (-1) drops the partial output; any other return counts as success.
  if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (iconv(handle, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  // The buffer shrinks to the bytes actually written.
  output.resize(output.size() - outLeft);
  return output;
}

std::string CheckCodePage(int codePage) {
  // For example, 1251 passes the range and must still be known to iconv; 65001 is refused at once.
  const bool singleByte = codePage == 874 || (codePage >= 1250 && codePage <= 1258);
  if (!singleByte || !CodePageConverter(codePage, true).valid())
    return "code page " + std::to_string(codePage) +
           " is not known: --codepage takes a Windows code page of one byte a character, 874 or 1250 to 1258";
  return std::string();
}

}  // namespace kavrin::host
