/*
 * Tests a folder by creating a real file in it, then compares the free space with one block; the
 * first step that fails supplies the reason through Refuse.
 */
#include "platform/folder_check.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Less than one of the engine's 16 KiB blocks: nothing more can be written.
const ULONGLONG kLeastUsefulRoom = 16384;

// The system's message for the error, without the line break it ends with.
bool Refuse(DWORD error, char* reason, std::size_t size) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
    text[--length] = '\0';
  // With no message text for the code, length is 0 and the reason becomes the bare word "error".
  std::snprintf(reason, size, "%s", length ? text : "error");
  return false;
}

}  // namespace

bool FolderTakesFiles(const char* folder, char* reason, std::size_t size) {
  std::string probe = std::string(folder) + "\\.zendrel-write-test-" + std::to_string(GetCurrentProcessId());
  // CREATE_NEW fails when the name exists. FILE_FLAG_DELETE_ON_CLOSE makes the CloseHandle below
  // remove the file as well, so no separate delete is needed.
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Refuse(GetLastError(), reason, size);
  CloseHandle(file);
  ULARGE_INTEGER available{};
  // The first output is the space open to the calling user, which quotas can make smaller than the
  // disk's. A failed query does not count as a refusal.
  if (GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr) && available.QuadPart < kLeastUsefulRoom)
    return Refuse(ERROR_DISK_FULL, reason, size);
  return true;
}

bool FolderExists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
