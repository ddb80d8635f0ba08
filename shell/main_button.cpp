#include "shell/main_button.h"

#include <cstring>

#include "driver/installer_path.h"
#include "reporting/outcome_report.h"
#include "shell/installer_launch.h"
#include "shell/progress.h"

const char kInstallerPathTooLongText[] =
    "The installer was not started: its path is longer than 259 characters.";

namespace {

void EndProgressWindow(ProgressWindow window) {
  ReleaseSystemAwake();
  CloseProgressWindow(window);
}

}  // namespace

void HandleMainButton(ProgressWindow window) {
  if (installReady) {
    char path[kInstallerPathBytes];
    if (!BuildInstallerPath(path)) {
      // Launching a shortened path could start some other program: say why instead,
      // and leave the window open so that the message can be read; the user closes it.
      std::strcpy(statusText, kInstallerPathTooLongText);
      RepaintProgressWindow(window);
      return;
    }
    // The outcome says the installer was started: a launch that the shell refuses
    // (the file is not there) does not count.
    if (LaunchInstaller(path)) outcomeInstallLaunched = true;
  }
  EndProgressWindow(window);
}

void HandleCancelCommand(ProgressWindow window) { EndProgressWindow(window); }

void HandleSessionEnd(ProgressWindow window) {
  EndProgressWindow(window);
  SendOutcomeReport();
}
