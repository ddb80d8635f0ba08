// The window's single button and its cancel command.
#pragma once

#include "shell/window_ops.h"

// Shown instead of launching when the installer's path does not fit a path buffer.
extern const char kInstallerPathTooLongText[];

// The button, "Cancel" or "Install": Install starts the downloaded installer.
void HandleMainButton(ProgressWindow window);
// Escape, the close box, and their like: the window ends and nothing is launched.
void HandleCancelCommand(ProgressWindow window);
// The user's session ends (log-off, shutdown): the window ends as the cancel command
// ends it, and the outcome report goes out at once, since the system may end the
// process as soon as this returns. The delivery's own time-outs bound the wait.
void HandleSessionEnd(ProgressWindow window);
