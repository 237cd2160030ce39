/*
 * Builds an installer in one run. The stub is opened and parsed, and the folder is planned with
 * the product check set to refuse. The package is deflated into a pending file beside the output,
 * then read back from its start and streamed by WriteInstaller, with its digest and manifest, into
 * a second pending file around the stub. Each step records its error in failed, and later steps
 * run only while failed is empty, so the first failure is the one reported; only the installer's
 * pending file is committed.
 */
#include "tools/InstallerBuilder.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/InstallerWriter.h"
#include "tools/PendingFile.h"
#include "tools/PosixFiles.h"
#include "tools/StubImage.h"

namespace fs = std::filesystem;

namespace kavrin::host {

int BuildInstaller(const InstallerRequest& request, Progress& progress, std::ostream& out,
                   std::ostream& err) {
  ErrorCode error = error::kSuccess;
  std::error_code ec;
  // A folder given as the stub is reported as EISDIR instead of being opened.
  if (fs::is_directory(request.stub, ec)) error = EISDIR;
  std::unique_ptr<File> stub =
      error == error::kSuccess ? OpenHostFile(request.stub, FileMode::kRead, &error) : nullptr;
  if (!stub) {
    err << "kvpack: cannot open the stub " << request.stub << ": " << DescribeHostError(error)
        << ". Give an installer built by this project with --stub (by default kvpack takes "
        << kDefaultStubName << " from its own folder)\n";
    return 1;
  }
  std::string why;
  const std::optional<StubImage> image = ReadStub(*stub, why);
  if (!image) {
    err << "kvpack: refused the stub " << request.stub << ": " << why << "\n";
    return 1;
  }

  PackRequest pack = request.pack;
  // Whatever the request holds, a folder without the product's program is refused here.
  pack.productCheck = ProductCheck::kRefuse;
  const std::optional<FolderPlan> plan =
      PlanFolder(pack, fs::exists(request.output, ec) ? fs::path(request.output) : fs::path(), err);
  if (!plan) return 1;

  std::string failed;
  std::string digest;
  const std::vector<std::uint8_t> manifest = PlanManifest(*plan);
  std::unique_ptr<PendingFile> package = PendingFile::Create(request.output + ".kvz", failed);
  if (package) failed = WritePackage(*plan, pack.level, package->file(), progress, &digest, manifest);
  std::unique_ptr<PendingFile> installer;
  std::uint64_t packageSize = 0;
  if (failed.empty()) {
    // Taken before the seek: the position after writing serves as the package's size.
    packageSize = package->file().Tell();
    // WriteInstaller streams the package from the file's current position, so that position must
    // be back at 0.
    if (!package->file().Seek(0)) failed = "cannot read back the package it wrote";
  }
  if (failed.empty()) installer = PendingFile::Create(request.output, failed);
  if (installer) {
    failed = WriteInstaller(*stub, *image, package->file(), packageSize, digest, manifest, installer->file(),
                            [&](std::uint64_t done, std::uint64_t total) {
                              progress.Update([&] {
                                return "kvpack: wrote " + Mebibytes(done) + " of " + Mebibytes(total) +
                                       " of the installer";
                              });
                            });
  }
  progress.Finish();
  if (failed.empty()) failed = installer->Commit(0777);
  if (!failed.empty()) {
    err << "kvpack: " << failed << "\n";
    return 1;
  }
  out << request.output << ": installer of " << plan->files.size() << " entries, " << plan->dataBytes
      << " bytes of data, package " << packageSize << " bytes, installer "
      << fs::file_size(request.output, ec) << " bytes (stub " << request.stub << ")\n";
  return 0;
}

}  // namespace kavrin::host
