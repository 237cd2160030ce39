// The installer's process-wide state: one of each for the life of the process, all on one thread.
// Every operation of the core takes the context; it reaches the system only through `os`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/seam/Platform.h"

namespace kavrin {

struct UninstallLogIndex;  // package/UninstallLog.cpp: what this install knows of the log
struct ExtractionState;    // package/EntryExtraction.cpp: what this pass over the archive knows

struct Context {
  explicit Context(Platform& platform) : os(platform) {}

  Platform& os;

  // The system's temporary folder, ending in a backslash (install mode).
  std::string temporaryFolder;
  // Where the package is staged: temporary folder + "kavrin.kvz", or the first argument.
  std::string stagedPayloadPath;
  // The install dialog; 0 until the dialog is initialised. Owner of every message box.
  WindowHandle mainWindow = 0;
  // The folder field's text; from the first step of the install on it ends in a backslash.
  std::string installFolder;
  // The progress bar; 0 until the install creates it.
  WindowHandle progressBar = 0;
  // The packet capture driver's version recorded by an earlier install; 0 when missing.
  std::int32_t driverVersionHi = 0;
  std::int32_t driverVersionLo = 0;

  // The uninstall log as this install knows it, so that each record is checked against the
  // log without reading the whole file again.
  std::shared_ptr<UninstallLogIndex> uninstallLog;
  // The folders that this pass over the archive found or created, so that later entries do not
  // probe them again; a pass begins at offset 0.
  std::shared_ptr<ExtractionState> extraction;
};

}  // namespace kavrin
