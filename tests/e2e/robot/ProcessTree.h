// The running processes as a tree: which process started which.
#pragma once

#include <windows.h>

#include <map>
#include <set>

namespace robot {

// Every running process with the process that started it.
std::map<DWORD, DWORD> ProcessParents();

// Whether the process descends (through its parents) from any of the ancestors.
bool IsDescendant(DWORD id, const std::set<DWORD>& ancestors, const std::map<DWORD, DWORD>& parents);

}  // namespace robot
