// zendrel-installer-stand-in: takes the place of a project's setup.exe in tests.
// Started by the downloader's Install button, it leaves a record beside itself,
// <its own path>.ran, holding the path it was started as, and ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 8];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  char record[MAX_PATH + 8];
  lstrcpyA(record, path);
  lstrcatA(record, ".ran");
  HANDLE file = CreateFileA(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, path, length, &written, nullptr);
  CloseHandle(file);
  return 0;
}
