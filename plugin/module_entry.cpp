// The library's entry notification. The filter has no start-up or shutdown work of its own:
// every notification (process and thread attach and detach) reports success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return TRUE;
}
