// The end-to-end robot: starts the installer, follows a plain-text scenario the way a person
// would click through it, and writes down every text it sees. It never sends a message that
// could block on a busy installer: buttons are pressed with posted clicks, texts are read with
// InternalGetWindowText, and only the idle dialog's folder field is asked with a time limit.
//
//   robot.exe --scenario FILE [--transcript FILE] [--shots FOLDER] [--strings EXE]
//   robot.exe --commands       (prints the table of commands, as the README shows it)
//
// The exit code is 0 when every step of the scenario held, 1 at the first one that did not
// (the transcript then ends with the failure and is also printed), 2 for a usage error.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Links.h"
#include "Robot.h"
#include "Screenshot.h"
#include "SystemState.h"
#include "Text.h"
#include "Windows.h"

namespace robot {
namespace {

// The robot's own hidden top-level window: it counts the broadcasts of the message "Kavrin"
// that reach every top-level window, as the product's window receives them.
UINT g_productMessage = 0;
int g_broadcasts = 0;

LRESULT CALLBACK ListenerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_productMessage != 0 && message == g_productMessage) {
    ++g_broadcasts;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int Robot::Run(const std::vector<std::string>& lines) {
  CreateListener();
  char language[10] = {};
  ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, language, sizeof(language));
  Note("robot: user language " + std::string(language) + ", ANSI code page " + std::to_string(::GetACP()));
  int result = 0;
  size_t number = 0;
  try {
    for (number = 0; number < lines.size(); ++number) {
      std::string line = lines[number];
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      Execute(ExpandVariables(line.substr(start)));
    }
    Note("robot: scenario passed");
  } catch (const StepFailed& failure) {
    Note("FAIL at scenario line " + std::to_string(number + 1) + ": " + lines[number]);
    Note("  " + std::string(failure.what()));
    RecordScreen();
    result = 1;
  }
  EndStartedProcesses();
  WriteTranscript(result != 0);
  return result;
}

void Robot::ExpectBroadcasts(const std::string& argument) {
  Pump(200);
  const int expected = std::atoi(argument.c_str());
  Note("  the message \"Kavrin\" reached the robot's window " + std::to_string(g_broadcasts) + " time(s)");
  if (g_broadcasts != expected) throw StepFailed("expected " + argument + " broadcast(s)");
}

Robot::~Robot() {
  // Links first, while what they point to may still be there; never what they point to.
  for (const std::string& link : links_) RemoveLink(link);
  stringsModule_.reset();
  if (!stringsCopy_.empty()) ::DeleteFileW(Wide(stringsCopy_).c_str());
}

std::string Robot::TableString(int id) {
  if (!stringsModule_) {
    // The tables are read from a copy in the robot's own folder for pictures (outside the drive
    // the scenarios look at), so that the robot never holds open the installer a scenario runs
    // (and, say, tries to change while it runs).
    const std::string copy =
        shotsFolder_ + "\\robot-strings-" + std::to_string(::GetCurrentProcessId()) + ".dll";
    if (!::CopyFileW(Wide(stringsModulePath_).c_str(), Wide(copy).c_str(), FALSE))
      throw StepFailed("cannot copy the string tables of " + stringsModulePath_);
    stringsCopy_ = copy;
    stringsModule_.reset(::LoadLibraryExW(Wide(copy).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!stringsModule_) throw StepFailed("cannot read the string tables of " + stringsModulePath_);
  }
  const LANGID language = ::GetUserDefaultLangID();
  const int offset = language == 0x0405 ? 0 : language == 0x041B ? 1000 : 2000;
  const wchar_t* text = nullptr;
  const int length =
      ::LoadStringW(stringsModule_.get(), static_cast<UINT>(id + offset), reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 ? Utf8(std::wstring_view(text, static_cast<size_t>(length))) : std::string();
}

void Robot::Check(bool holds, const std::string& message) {
  if (!holds) throw StepFailed(message);
}

void Robot::Note(const std::string& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "[%6.2f] ", (::GetTickCount() - start_) / 1000.0);
  transcript_.push_back(stamp + text);
}

void Robot::Record(const WindowView& view) {
  Note("  " + std::string(KindName(view.kind)) + " \"" + view.caption + "\"");
  if (view.kind == WindowKind::MessageBox) {
    Note("    text: \"" + Escape(view.MessageText()) + "\"");
    for (const Control& control : view.controls) {
      if (LowerAscii(control.className) == "button" && control.visible) {
        Note("    button " + std::to_string(control.id) + " \"" + control.text + "\"");
      }
    }
    return;
  }
  for (const Control& control : view.controls) {
    std::string flags;
    if (!control.visible) flags += " (hidden)";
    if (!control.enabled) flags += " (disabled)";
    Note("    " + std::to_string(control.id == 0xFFFF ? -1 : control.id) + " " + control.className + " \"" +
         Escape(control.text) + "\"" + flags);
  }
}

void Robot::RecordScreen() {
  Note("  on the screen:");
  for (DWORD id : ProcessIds()) {
    if (id == ::GetCurrentProcessId()) continue;
    const std::vector<HWND> windows = VisibleTitledWindows(id);
    if (windows.empty()) continue;
    Note("  program " + FileName(ImageOf(id)) + " (process " + std::to_string(id) + "):");
    for (HWND window : windows) Record(ReadWindow(window, false));
  }
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  const std::string path = shotsFolder_ + "\\failure.bmp";
  if (SaveScreenBitmap(screen, path)) Note("  the screen is saved as " + path);
}

void Robot::RecordAll(StartedProcess& process) {
  for (HWND window : VisibleTitledWindows(process.id)) Record(ReadWindow(window, false));
}

void Robot::WriteTranscript(bool failed) {
  std::string all;
  for (const std::string& line : transcript_) all += line + "\n";
  if (!transcriptPath_.empty()) WriteWholeFile(transcriptPath_, all);
  if (failed || transcriptPath_.empty()) std::fwrite(all.data(), 1, all.size(), stdout);
}

void Robot::Pump(int milliseconds) {
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(std::max(milliseconds, 0));
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    const int left = static_cast<int>(deadline - ::GetTickCount());
    if (left <= 0) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
  }
}

void Robot::CreateListener() {
  g_productMessage = ::RegisterWindowMessageW(L"Kavrin");
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ListenerProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KavrinRobotListener";
  ::RegisterClassW(&windowClass);
  ::CreateWindowExW(0, L"KavrinRobotListener", L"Kavrin robot", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                    windowClass.hInstance, nullptr);
}

namespace {

// Reads a scenario's lines; a line "include FILE" stands for the lines of that file, named
// relative to the including scenario's folder.
bool ReadScenario(const std::string& path, std::vector<std::string>& lines) {
  const auto text = ReadWholeFile(path);
  if (!text) {
    std::fprintf(stderr, "robot: cannot read %s\n", path.c_str());
    return false;
  }
  const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
  std::istringstream stream(*text);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("include ", 0) == 0) {
      std::string name = line.substr(8);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
      const bool absolute = (name.size() > 1 && name[1] == ':') || (!name.empty() && name[0] == '\\');
      if (!ReadScenario(absolute ? name : folder + name, lines)) return false;
    } else {
      lines.push_back(line);
    }
  }
  return true;
}

int Usage() {
  std::fputs(
      "usage: robot.exe --scenario FILE [--transcript FILE] [--shots FOLDER] [--strings EXE]\n"
      "       robot.exe --commands\n",
      stderr);
  return 2;
}

// Prints the scenario language as a Markdown table, one row a command.
int PrintCommands() {
  std::puts("| command | what the robot does |");
  std::puts("|---|---|");
  for (const Command& command : Robot::Commands()) {
    // A bar inside a table cell needs its escape.
    std::string cell(command.name);
    if (!command.usage.empty()) cell.append(1, ' ');
    for (char c : command.usage) {
      if (c == '|') cell.append(1, '\\');
      cell.append(1, c);
    }
    std::printf("| `%s` | %.*s |\n", cell.c_str(), static_cast<int>(command.contract.size()),
                command.contract.data());
  }
  return 0;
}

}  // namespace
}  // namespace robot

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--commands") return robot::PrintCommands();
  std::string scenario, transcript, shots = ".", strings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const std::string value = robot::Utf8(argv[i + 1]);
    if (option == L"--scenario") {
      scenario = value;
    } else if (option == L"--transcript") {
      transcript = value;
    } else if (option == L"--shots") {
      shots = value;
    } else if (option == L"--strings") {
      strings = value;
    } else {
      return robot::Usage();
    }
  }
  if (scenario.empty() || argc % 2 == 0) return robot::Usage();
  std::vector<std::string> lines;
  if (!robot::ReadScenario(scenario, lines)) return 2;
  robot::Robot runner(transcript, shots, strings);
  return runner.Run(lines);
}
