// Load and unload notifications need nothing: the library has no state.
#if defined(_WIN32)
#include <windows.h>

// C linkage, so that the C runtime's DLL entry calls this one.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
