// A stand-in for the packet capture driver's installer: it works for a moment and ends, which is
// all the installer waits for.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  ::Sleep(1000);
  return 0;
}
