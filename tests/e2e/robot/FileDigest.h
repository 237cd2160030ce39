// The SHA-256 of a file's bytes, by the system's cryptography (bcrypt), as 64 lower-case hex digits.
#pragma once

#include <string>

namespace robot {

// The digest of the file's bytes; false when the file cannot be read whole.
bool HashFile(const std::string& path, std::string& hex);

}  // namespace robot
