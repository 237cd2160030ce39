// kvpack's commands run in the fuzz target's own process, with what they print kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/Kvpack.h"

namespace kavrin::fuzz {

struct KvpackRun {
  int code = -1;
  std::string out, err;
};

// Runs kvpack with args (the command first) and returns its exit code and output.
inline KvpackRun Kvpack(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  KvpackRun run;
  run.code = host::RunKvpack(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace kavrin::fuzz
