// An empty DLL whose exports forward elsewhere (see scripts/lib/win.sh: win_wine_apisets).
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE h, DWORD r, LPVOID p) { (void)h; (void)r; (void)p; return TRUE; }
