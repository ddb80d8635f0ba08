// zendrel-unmitigated.exe: what the downloader was before its DLL search was
// restricted. It imports iphlpapi.dll statically (not a KnownDLL) and loads
// mswsock.dll by name at run time, as Winsock does.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LoadLibraryA("mswsock.dll");
  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  return 0;
}
