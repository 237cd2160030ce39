// Packing a folder into a package: every file becomes one entry, in a fixed order, so the same
// folder gives the same bytes.
#pragma once

#include <ostream>
#include <string>

namespace kavrin::host {

struct PackRequest {
  std::string folder;
  std::string output;
  int level = 1;        // zlib's level; 1, the fastest, writes the header 78 01
  int codePage = 1250;  // the Windows ANSI code page the stored paths are written in
  bool progressOnTerminal = false;
};

// Packs request.folder into request.output, sub-folders before the files beside them. Refuses,
// naming the file on err, names the code page cannot write or Windows cannot hold, stored paths
// over 254 characters and archives of 2 GiB or more; reports empty folders as skipped. Leaves no
// output behind on failure. Returns the exit code: 0 packed, 1 refused or failed.
int PackFolder(const PackRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kavrin::host
