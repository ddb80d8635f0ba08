/*
 * Takes the executable's path from /proc/self/exe, adding the NUL that readlink leaves out; a
 * failure gives empty text.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>

const char kPathSeparator = '/';

void GetExecutablePath(char* buffer, std::size_t size) {
  if (size == 0) return;
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  buffer[n > 0 ? n : 0] = '\0';
}

void PrepareUserInterfaceThread() {}
