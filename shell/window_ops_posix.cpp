// The window operations of the progress logic, bound to the terminal screen.
#include <cstdio>

#include "shell/terminal_screen.h"
#include "shell/window_ops.h"

void SetProgressTitle(ProgressWindow, const char* title) {
  std::snprintf(screenTitle, sizeof screenTitle, "%s", title);
  screenChanged = true;
}

void SetMainButtonLabel(ProgressWindow, const char* label) {
  std::snprintf(screenButtonLabel, sizeof screenButtonLabel, "%s", label);
  screenChanged = true;
}

void SetProgressBarPosition(ProgressWindow, int position) {
  screenBarPosition = position;
  screenChanged = true;
}

void RepaintProgressWindow(ProgressWindow) { screenChanged = true; }

// A terminal has no taskbar button: its title already carries the percentage.
void SetTaskbarProgress(ProgressWindow, int, TaskbarState) {}
void FlashWindowIfInBackground(ProgressWindow) {}

void CloseProgressWindow(ProgressWindow) { screenOpen = false; }
