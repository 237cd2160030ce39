/*
 * Fills KvpackSettings from the running process (its folder, and whether stdout is a terminal),
 * then runs the command on the remaining arguments.
 */
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "tools/Kvpack.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kavrin::host::KvpackSettings settings;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, programFolder stays empty.
  if (!ec) settings.programFolder = self.parent_path().string();
  settings.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
  settings.progressInterval = std::chrono::milliseconds(settings.outputIsTerminal ? 200 : 1000);
  return kavrin::host::RunKvpack(args, std::cout, std::cerr, settings);
}
