// A plain-text log of an install for administrators (UTF-8): every step, every folder and file
// written, every message with the system's own words for its error. It is the observer of an
// unattended install (it answers every question No and shows nothing), and it can witness an
// install with the dialog as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/InstallObserver.h"
#include "platform/Context.h"

namespace kavrin {

// What became of opening a named log. Values never change; new ones go at the end.
enum class LogOpening : std::uint8_t {
  kOpened = 0,
  kRefused = 1,  // a link on the way or at the name, a folder of that name, or a level the system
                 // will not tell about: nothing is written anywhere
  kNotMade = 2,  // the system would not delete the old file or make the new one (LastError)
};

class InstallLogWriter final : public InstallObserver {
 public:
  explicit InstallLogWriter(Context& context);

  // Writes the log to path from now on (what was said so far first) as a new file: a plain file
  // there is deleted first; no link on the way or at the name is ever followed. where names the
  // level at fault when the path is refused.
  LogOpening WriteTo(std::string_view path, std::string* where = nullptr);
  // Writes the lines said so far to folder + name as a new file (an existing file or link of that
  // name, in the installer's own folder, is deleted first, never written through). The full path,
  // or "" when it could not be made or a link stands on the way to folder.
  std::string SaveInto(std::string_view folder, std::string_view name);
  bool writing() const { return file_ != nullptr; }

  // One line of the log, with the time since the log began.
  void Line(std::string_view text);
  // A line for a message of the string tables, in English, with its arguments.
  void Message(std::string_view prefix, MessageId id, const std::vector<std::string>& arguments,
               ErrorCode systemError);

  // InstallObserver
  void OnStep(InstallStep step) override;
  void OnStatus(std::string_view text) override;
  void OnProgress(std::uint64_t done, std::uint64_t total) override;
  void OnChange(InstallChange change, std::string_view subject) override;
  void OnNote(InstallNote note) override;
  void Show(const InstallMessage& message) override;
  Answer Ask(Question question) override;
  bool KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) override;

 private:
  void Write(const std::string& line);

  Context& context_;
  std::uint64_t start_;
  // Writes the lines held so far to file; false when the system took less than all of them.
  bool WriteHeld(File& file) const;

  // Every line so far while no file takes them (for WriteTo or SaveInto), in blocks of at most
  // kHeldBlock bytes: held memory grows with the text, never by copying it whole.
  static constexpr std::size_t kHeldBlock = 64 * 1024;
  std::vector<std::string> held_;
  std::unique_ptr<File> file_;
};

}  // namespace kavrin
