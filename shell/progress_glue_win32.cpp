// Until the progress logic is joined to this window: it shows the first state only.
#include "shell/progress_window_win32.h"

const char* StatusTextForWindow() { return "Initializing..."; }
void TickProgressWindow(HWND) {}
void PressMainButton(HWND window) { EndDialog(window, IDCANCEL); }
