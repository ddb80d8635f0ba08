// Starting the installer through the Windows shell, as a double click would.
#include <windows.h>
#include <shellapi.h>

#include "shell/installer_launch.h"

// The shell answers with a number above 32 when it has started the file.
bool LaunchInstaller(const char* path) {
  return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, path, nullptr, nullptr, SW_SHOW)) > 32;
}
