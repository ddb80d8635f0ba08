#include "tests/support/fake_window.h"

#include "shell/installer_launch.h"
#include "shell/window_ops.h"

std::vector<std::string> windowCalls;
std::vector<std::string> taskbarCalls;
std::vector<std::string> awakeCalls;
bool launchSucceeds = true;

void SetProgressTitle(ProgressWindow, const char* title) { windowCalls.push_back(std::string("title ") + title); }
void SetMainButtonLabel(ProgressWindow, const char* label) { windowCalls.push_back(std::string("button ") + label); }
void SetProgressBarPosition(ProgressWindow, int position) { windowCalls.push_back("bar " + std::to_string(position)); }
void RepaintProgressWindow(ProgressWindow) { windowCalls.push_back("repaint"); }
void SetTaskbarProgress(ProgressWindow, int position, TaskbarState state) {
  static const char* const kNames[] = {"normal", "paused", "error", "done"};
  taskbarCalls.push_back("taskbar " + std::to_string(position) + " " + kNames[static_cast<int>(state)]);
}
void FlashWindowIfInBackground(ProgressWindow) { taskbarCalls.push_back("flash"); }
void KeepSystemAwake(bool awake) { awakeCalls.push_back(awake ? "awake" : "asleep"); }
void CloseProgressWindow(ProgressWindow) { windowCalls.push_back("close"); }
bool LaunchInstaller(const char* path) {
  windowCalls.push_back(std::string("launch ") + path);
  return launchSucceeds;
}
