/*
 * Prints caption and text as one line on standard error, then flushes it.
 */
#include <cstdio>

#include "platform/error_box.h"

void ShowErrorBox(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}
