// What the progress logic asks of the window it runs in. Each front end binds these
// to its own window: the Windows dialog to its caption and controls, the terminal
// front end to its screen.
#pragma once

#include "shell/keep_awake.h"  // the request to stay awake belongs to this seam too

// The front end's window as the front end knows it (the dialog's HWND on Windows).
using ProgressWindow = void*;

void SetProgressTitle(ProgressWindow window, const char* title);
void SetMainButtonLabel(ProgressWindow window, const char* label);
void SetProgressBarPosition(ProgressWindow window, int position);  // 0 to 100
// Redraws the whole window: background picture and status line.
void RepaintProgressWindow(ProgressWindow window);

// What the window's taskbar button shows beside the progress value.
enum class TaskbarState { Normal, Paused, Error, Done };
// The progress value (0 to 100) and state of the window's taskbar button; Done takes
// the progress off the button. Where the system has no taskbar progress, nothing.
void SetTaskbarProgress(ProgressWindow window, int position, TaskbarState state);
// Draws the person's eye to the window when it is not the one in front.
void FlashWindowIfInBackground(ProgressWindow window);
// Ends the window; the front end's run of it returns.
void CloseProgressWindow(ProgressWindow window);
