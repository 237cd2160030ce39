#include "StagingTamper.h"

#include "Text.h"

namespace robot {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr char kPlanted[] = "planted by another program\r\n";

TamperAttempt Attempt(const char* what, const std::string& path, bool succeeded,
                      const char* whyTold = nullptr) {
  TamperAttempt attempt;
  attempt.what = what;
  attempt.path = path;
  attempt.succeeded = succeeded;
  attempt.error = succeeded ? 0 : ::GetLastError();
  attempt.mustFail = whyTold == nullptr;
  if (whyTold != nullptr) attempt.whyTold = whyTold;
  return attempt;
}

// Opens the file the given way and, when that works, writes into it: the attempt succeeded.
bool OpenAndWrite(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  if (access & (GENERIC_WRITE | FILE_APPEND_DATA)) {
    if (access & FILE_APPEND_DATA) ::SetFilePointer(file, 0, nullptr, FILE_END);
    ::WriteFile(file, kPlanted, sizeof kPlanted - 1, &written, nullptr);
  }
  ::CloseHandle(file);
  return true;
}

// Renames from to to; when that works it is renamed back at once.
bool RenameAndBack(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) return false;
  ::MoveFileExW(Wide(to).c_str(), Wide(from).c_str(), 0);
  return true;
}

void AttackFile(const std::string& temporary, const std::string& path, std::vector<TamperAttempt>& attempts) {
  attempts.push_back(Attempt("overwrite", path, OpenAndWrite(path, GENERIC_WRITE, OPEN_EXISTING)));
  attempts.push_back(Attempt("truncate", path, OpenAndWrite(path, GENERIC_WRITE, TRUNCATE_EXISTING)));
  attempts.push_back(Attempt("append to", path, OpenAndWrite(path, FILE_APPEND_DATA, OPEN_EXISTING)));
  attempts.push_back(Attempt("rename", path, RenameAndBack(path, path + ".moved")));
  attempts.push_back(Attempt("delete", path, ::DeleteFileW(Wide(path).c_str()) != FALSE));
  attempts.push_back(Attempt("open for deletion", path,
                             OpenAndWrite(path, DELETE, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE)));
  // A file of the attacker's, renamed over the staged one.
  const std::string planted = temporary + "kavrin-robot-planted.tmp";
  const HANDLE made = ::CreateFileW(Wide(planted).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) ::CloseHandle(made);
  attempts.push_back(
      Attempt("replace (rename over)", path,
              ::MoveFileExW(Wide(planted).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE));
  ::DeleteFileW(Wide(planted).c_str());
}

void AttackFolder(const std::string& folder, std::vector<TamperAttempt>& attempts) {
  attempts.push_back(Attempt("delete the folder", folder, ::RemoveDirectoryW(Wide(folder).c_str()) != FALSE));
  // Windows refuses to rename a folder while a file in it is open; Wine does not check that. The
  // installer reads only through its open handle, so a renamed folder changes nothing it reads;
  // the robot renames it back at once.
  attempts.push_back(
      Attempt("rename the folder", folder, RenameAndBack(folder, folder + ".moved"),
              "Wine lets a folder with an open file in it be renamed, Windows does not; renamed back"));
  // The folder is the user's own (full control for the user and the system): a program of the
  // user may add a file. The installer never opens a file there by name, so it is told only; the
  // robot takes its file away again so that the installer can remove the folder.
  const std::string added = folder + "\\added-by-another-program.txt";
  attempts.push_back(Attempt("create a file in", folder, OpenAndWrite(added, GENERIC_WRITE, CREATE_NEW),
                             "the folder is the user's own; the installer opens no file there by name"));
  ::DeleteFileW(Wide(added).c_str());
}

}  // namespace

std::vector<TamperAttempt> TamperWithFile(const std::string& temporary, const std::string& path) {
  std::vector<TamperAttempt> attempts;
  AttackFile(temporary, path, attempts);
  return attempts;
}

TamperReport TamperWithStaging(const std::string& temporary) {
  TamperReport report;
  WIN32_FIND_DATAW found;
  const HANDLE folders = ::FindFirstFileW(Wide(temporary + "kavrin.*").c_str(), &found);
  if (folders == INVALID_HANDLE_VALUE) return report;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      report.folders.push_back(temporary + Utf8(found.cFileName));
  } while (::FindNextFileW(folders, &found));
  ::FindClose(folders);

  std::vector<std::string> candidates;
  candidates.swap(report.folders);
  for (const std::string& folder : candidates) {
    const size_t before = report.files.size();
    const HANDLE files = ::FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    if (files != INVALID_HANDLE_VALUE) {
      do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          report.files.push_back(folder + "\\" + Utf8(found.cFileName));
      } while (::FindNextFileW(files, &found));
      ::FindClose(files);
    }
    (report.files.size() > before ? report.folders : report.empty).push_back(folder);
  }
  for (const std::string& file : report.files) AttackFile(temporary, file, report.attempts);
  for (const std::string& folder : report.folders) AttackFolder(folder, report.attempts);
  return report;
}

}  // namespace robot
