// The project lock as a mutex in the session's Local\ namespace: it lives as long as
// a process holds a handle to it, so a killed process leaves none behind. Beside it
// a small shared record says which process holds the lock, so that a second start
// can find that process's window.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/project_lock.h"

namespace {

std::string ObjectName(const std::uint8_t* torrentId, const char* what) {
  char hex[41];
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", torrentId[i]);
  return std::string("Local\\ZendrelDownloader-") + hex + what;
}

// Notes this process as the holder; the handles stay open until it ends.
void RecordHolder(const std::uint8_t* torrentId) {
  HANDLE record = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                     ObjectName(torrentId, "-holder").c_str());
  if (!record) return;
  if (auto* pid = static_cast<DWORD*>(MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))))
    *pid = GetCurrentProcessId();
}

DWORD RecordedHolder(const std::uint8_t* torrentId) {
  HANDLE record = OpenFileMappingA(FILE_MAP_READ, FALSE, ObjectName(torrentId, "-holder").c_str());
  if (!record) return 0;
  DWORD pid = 0;
  if (auto* view = static_cast<const DWORD*>(MapViewOfFile(record, FILE_MAP_READ, 0, 0, sizeof(DWORD)))) {
    pid = *view;
    UnmapViewOfFile(view);
  }
  CloseHandle(record);
  return pid;
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// The holder's own top-level window: its folder chooser or its progress window.
BOOL CALLBACK FindHolderWindow(HWND window, LPARAM search) {
  auto* s = reinterpret_cast<WindowSearch*>(search);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != s->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  s->found = window;
  return FALSE;
}

}  // namespace

bool TakeProjectLock(const std::uint8_t* torrentId) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, ObjectName(torrentId, "").c_str());
  if (!mutex) return GetLastError() != ERROR_ACCESS_DENIED;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  RecordHolder(torrentId);
  return true;  // the handle stays open: the lock is held until the process ends
}

void ShowProjectLockHolder(const std::uint8_t* torrentId) {
  // The holder may have only just taken the lock: its window comes within moments.
  for (int attempt = 0; attempt < 50; ++attempt) {
    WindowSearch search{RecordedHolder(torrentId), nullptr};
    if (search.pid) EnumWindows(FindHolderWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      // This process was started by the person and may hand the foreground on; the
      // holder, which the person did not just start, could not take it by itself.
      AllowSetForegroundWindow(search.pid);
      if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
      SetForegroundWindow(search.found);
      return;
    }
    Sleep(100);
  }
}
