// A library that pretends to be a system DLL: planted beside a program, it writes a mark file
// beside itself when anything loads it, so a test can tell that it was (wrongly) loaded.
#define WIN32_LEAN_AND_MEAN  // no mmsystem.h: this file defines sndPlaySoundA itself
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char mark[MAX_PATH + 32] = {};
  DWORD folder = ::GetModuleFileNameA(self, mark, MAX_PATH);
  while (folder > 0 && mark[folder - 1] != '\\') --folder;
  ::lstrcpyA(mark + folder, "planted-library-loaded.txt");
  const HANDLE file =
      ::CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}

// The multimedia library's sound function, so that a program that imports it would link.
extern "C" __declspec(dllexport) BOOL WINAPI sndPlaySoundA(LPCSTR, UINT) { return TRUE; }
