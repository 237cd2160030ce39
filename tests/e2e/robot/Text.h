// Text helpers of the robot: UTF-8 outside (scenarios, transcripts), UTF-16 towards the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace robot {

// UTF-8 to UTF-16 and back; invalid input is converted as the system converts it.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// Replaces %NAME% by the environment variable NAME; an unknown name stays as written.
std::string ExpandVariables(std::string_view text);

// Turns the escapes \n, \r, \t and \\ of a scenario text into their characters.
std::string Unescape(std::string_view text);

// Shows control characters as the escapes Unescape reads, so a text fits on one line.
std::string Escape(std::string_view text);

// Splits off the first blank-separated word; the rest keeps its inner blanks.
std::string_view FirstWord(std::string_view& text);

// Folds A-Z to a-z only, as the file system compares names.
std::string LowerAscii(std::string_view text);

}  // namespace robot
