#include <windows.h>
#include <objbase.h>

#include "platform/process.h"

const char kPathSeparator = '\\';

void GetExecutablePath(char* buffer, std::size_t size) {
  if (size == 0) return;
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  // Older Windows leave a path that fills the buffer unterminated.
  buffer[n < size ? n : size - 1] = '\0';
}

// Stays initialised until the process ends: the thread uses the shell to its last step.
void PrepareUserInterfaceThread() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
