#include <iostream>

#include "tools/Kvpack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kavrin::host::RunKvpack(args, std::cout, std::cerr);
}
