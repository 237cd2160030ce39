/*
 * Snapshots the running processes into a map from each id to its parent's id, and answers ancestry
 * questions by walking that map upward.
 */
#include "ProcessTree.h"

#include <tlhelp32.h>

namespace robot {

std::map<DWORD, DWORD> ProcessParents() {
  std::map<DWORD, DWORD> parents;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parents;
}

bool IsDescendant(DWORD id, const std::set<DWORD>& ancestors, const std::map<DWORD, DWORD>& parents) {
  std::set<DWORD> seen;
  // seen ends the walk when a chain revisits a process; with {30→20, 20→10} and ancestors {10}, id
  // 30 yields true at its second step.
  for (auto found = parents.find(id); found != parents.end() && seen.insert(found->first).second;
       found = parents.find(found->second)) {
    if (ancestors.count(found->second) != 0) return true;
  }
  return false;
}

}  // namespace robot
