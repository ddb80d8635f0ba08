// What the progress logic asks of the window it runs in. Each front end binds these
// to its own window: the Windows dialog to its caption and controls, the terminal
// front end to its screen.
#pragma once

// The front end's window as the front end knows it (the dialog's HWND on Windows).
using ProgressWindow = void*;

void SetProgressTitle(ProgressWindow window, const char* title);
void SetMainButtonLabel(ProgressWindow window, const char* label);
void SetProgressBarPosition(ProgressWindow window, int position);  // 0 to 100
// Redraws the whole window: background picture and status line.
void RepaintProgressWindow(ProgressWindow window);
// Ends the window; the front end's run of it returns.
void CloseProgressWindow(ProgressWindow window);
