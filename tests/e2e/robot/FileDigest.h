// The SHA-256 of a file's bytes (after a prefix), by the system's cryptography (bcrypt), as 64 lower-case hex
// digits.
#pragma once

#include <string>

namespace robot {

// The digest of prefix followed by the file's bytes; false when the file cannot be read whole.
bool HashFile(const std::string& path, std::string& hex, const std::string& prefix = std::string());

}  // namespace robot
