// The state of an installation, as exact as the robot can take it: every folder and every file
// (its bytes, by their SHA-256, and its read-only, hidden and system flags) below some paths, and
// every key and value (type and data) below some registry keys of the 32-bit view. Two states
// taken before and after something compare entry by entry.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace robot {

// "file c:\x\y.txt" -> "12 bytes, sha256 ..., flags R"; "value HKLM\...\Name" -> "REG_SZ \"...\"".
using MachineState = std::map<std::string, std::string>;

// Takes the state of the items: a registry key ("HKLM\..." or "HKCU\...") or a file or folder path.
// A missing item is recorded as missing. False (and problem says why) when something that exists
// cannot be read.
bool CaptureState(const std::vector<std::string>& items, MachineState& state, std::string& problem);

// What differs between two states, one line per entry: "new: ...", "gone: ...", "changed: ...".
std::vector<std::string> CompareStates(const MachineState& before, const MachineState& after);

}  // namespace robot
