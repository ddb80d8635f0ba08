// zendrel-unmitigated.exe: what the downloader was before its DLL search was
// restricted. It imports iphlpapi.dll statically (not a KnownDLL) and loads
// mswsock.dll by name at run time, as Winsock does, and a DLL that no system has,
// which only the working folder can hold: the folder is searched after the system
// folders, for names they lack.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LoadLibraryA("mswsock.dll");
  LoadLibraryA("zendrel-absent.dll");
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  return 0;
}
