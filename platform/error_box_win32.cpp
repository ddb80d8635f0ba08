/*
 * Shows the text in an ANSI message box and returns once it is dismissed.
 */
#include <windows.h>

#include "platform/error_box.h"

void ShowErrorBox(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}
