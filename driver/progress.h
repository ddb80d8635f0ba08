// The logic behind the progress window: once a second a snapshot of the torrent
// becomes title, status line, bar position and report bookkeeping; at completion
// the button turns into "Install", which starts the downloaded installer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "shell/window_ops.h"

extern char statusText[2048];    // the status line the window paints; "Initializing..." at first
extern std::int32_t installReady;  // 1 once the download is complete and the button reads "Install"

// What the outcome report sums up; set here, never cleared.
extern bool outcomeDownloadSeen;     // a tick saw the torrent downloading or complete
extern bool outcomePayloadSeen;      // some payload was held while downloading, or it completed
extern std::int32_t outcomePercent;  // whole percent of the last downloading tick, 100 at completion
extern bool outcomeCompleted;        // the download reached finished or seeding
extern bool outcomeInstallLaunched;  // the user pressed Install and the installer was started

extern const char kInstallButtonLabel[];
extern const char kDownloadCompleteText[];
// Shown instead of launching when the installer's path does not fit a path buffer.
extern const char kInstallerPathTooLongText[];

constexpr std::size_t kInstallerPathBytes = 260;

// One timer tick of the progress window.
void UpdateProgress(ProgressWindow window);
// The window's single button, "Cancel" or "Install".
void HandleMainButton(ProgressWindow window);
// Escape, the close box, and their like: the window ends and nothing is launched.
void HandleCancelCommand(ProgressWindow window);

// The installer's path inside saveFolder, into a buffer of kInstallerPathBytes.
// False when the whole path would not fit; the buffer then holds an empty text.
bool BuildInstallerPath(char* path);
