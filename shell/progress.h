// The logic behind the progress window, the same for every front end: once a second
// a snapshot of the torrent becomes title, status line, bar position and report
// bookkeeping; at completion the button turns into "Install" (shell/main_button.h).
#pragma once
#include <cstdint>

#include "shell/window_ops.h"

extern char statusText[2048];    // the status line the window paints; "Initializing..." at first
extern std::int32_t installReady;  // 1 once the download is complete and the button reads "Install"
// The system is asked to stay awake (KeepSystemAwake): from the first tick that finds
// the torrent checked or downloaded to the one that finds it complete or stopped on
// an error, or to the end of the window.
extern bool systemAwakeHeld;

extern const char kInstallButtonLabel[];
extern const char kDownloadCompleteText[];
// One timer tick of the progress window.
void UpdateProgress(ProgressWindow window);
// The window ends: the system may sleep again.
void ReleaseSystemAwake();
// The engine prodded the window's thread (driver/engine.h, SetEngineWakeup): when it
// has news (finished, checked, stopped), a tick now instead of at the next second.
void HandleEngineWake(ProgressWindow window);
