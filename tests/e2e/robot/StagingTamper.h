// What another program of the same user can try against the installer's staged files: each folder
// %TEMP%\kavrin.*\ and each file in it is attacked the ways a program would change what an
// elevated installer later reads (overwrite, truncate, append, rename, delete, replace by a
// rename over it). A change that got through is undone at once where it can be.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace robot {

struct TamperAttempt {
  std::string what;  // "overwrite", "rename", ...
  std::string path;
  bool succeeded = false;
  bool mustFail = true;  // false for an attempt that is told, not judged
  std::string whyTold;   // for those: why its outcome is no fault of the installer
  DWORD error = 0;       // the system's error code of a refused attempt
};

struct TamperReport {
  std::vector<std::string> folders;  // the staging folders found with files in them
  std::vector<std::string> files;    // those files
  std::vector<std::string> empty;    // empty folders named kavrin.* (a killed installer's), left alone
  std::vector<TamperAttempt> attempts;
};

// Attacks one file the same ways as each staged file (a file of the attacker's for the rename over
// it is made in temporary).
std::vector<TamperAttempt> TamperWithFile(const std::string& temporary, const std::string& path);

// Attacks every staging folder (a folder named kavrin.* in temporary that holds files) and every
// file in it.
TamperReport TamperWithStaging(const std::string& temporary);

}  // namespace robot
