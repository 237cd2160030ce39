/*
 * Converts between the UTF-8 of scenarios and transcripts and the UTF-16 that Windows calls take,
 * and does the small text work on scenario lines: expanding environment variables, escapes,
 * splitting off words and ASCII case folding. Each function stands alone and keeps no state.
 */
#include "Text.h"

#include <windows.h>

namespace robot {

std::wstring Wide(std::string_view utf8) {
  // Empty input returns early, because a zero length makes the conversion call fail and report a
  // size of 0.
  if (utf8.empty()) return {};
  // The first call has no buffer and only returns how many UTF-16 units the result needs; the
  // second call fills a string of exactly that size.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
  return utf8;
}

std::string ExpandVariables(std::string_view text) {
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('%', at);
    // Without a closing percent sign, the loop stops and the rest is copied unchanged after it, so
    // "50%" stays "50%".
    const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    result.append(text.substr(at, open - at));
    const std::wstring name = Wide(text.substr(open + 1, close - open - 1));
    wchar_t value[4096];
    // An empty name ("%%") or a value of 4096 units or more, where the call returns the size it
    // would need, keeps the whole %NAME% as written. For example, "%TEMP%\x" with TEMP=C:\T gives
    // "C:\T\x".
    const DWORD length = name.empty() ? 0 : ::GetEnvironmentVariableW(name.c_str(), value, 4096);
    if (length > 0 && length < 4096) {
      result += Utf8(std::wstring_view(value, length));
    } else {
      result.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  result.append(text.substr(at));
  return result;
}

std::string Unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is copied as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case 'n':
        result += '\n';
        ++i;
        break;
      case 'r':
        result += '\r';
        ++i;
        break;
      case 't':
        result += '\t';
        ++i;
        break;
      default:
        result += '\\';
        break;  // a path's backslash stays as written
    }
  }
  return result;
}

std::string Escape(std::string_view text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      default:
        result += c;
        break;
    }
  }
  return result;
}

std::string_view FirstWord(std::string_view& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  const size_t end = text.find_first_of(" \t", start);
  const std::string_view word = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (end == std::string_view::npos) {
    text = {};
  } else {
    // Only the one blank after the word is dropped: "  set  a" yields "set" and leaves " a", whose
    // leading blank the next call skips.
    text = text.substr(end + 1);
  }
  return word;
}

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

}  // namespace robot
