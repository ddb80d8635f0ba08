// zendrel-marker.dll, planted under another DLL's name. When any process loads it,
// it writes a file into the folder %ZENDREL_MARKER_DIR% named after itself and the
// process id, holding the loading program's path and its own, one a line.
// Kernel32 alone: it runs inside whatever loads it, before that program's own code.
#include <windows.h>

namespace {

void Append(char* text, DWORD size, const char* more) {
  DWORD at = lstrlenA(text);
  while (*more && at + 1 < size) text[at++] = *more++;
  text[at] = '\0';
}

void LeaveMarker(HINSTANCE self) {
  char folder[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("ZENDREL_MARKER_DIR", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  char dll[MAX_PATH], program[MAX_PATH];
  if (!GetModuleFileNameA(self, dll, MAX_PATH) || !GetModuleFileNameA(nullptr, program, MAX_PATH)) return;
  const char* name = dll;
  for (const char* c = dll; *c; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  char id[16];
  wsprintfA(id, "-%lu.marker", GetCurrentProcessId());
  char path[2 * MAX_PATH + 32] = "";
  Append(path, sizeof path, folder);
  Append(path, sizeof path, "\\");
  Append(path, sizeof path, name);
  Append(path, sizeof path, id);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[2 * MAX_PATH + 4] = "";
  Append(text, sizeof text, program);
  Append(text, sizeof text, "\r\n");
  Append(text, sizeof text, dll);
  DWORD written = 0;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
  return TRUE;
}
