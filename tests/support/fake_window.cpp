#include "tests/support/fake_window.h"

#include "shell/installer_launch.h"
#include "shell/window_ops.h"

std::vector<std::string> windowCalls;
bool launchSucceeds = true;

void SetProgressTitle(ProgressWindow, const char* title) { windowCalls.push_back(std::string("title ") + title); }
void SetMainButtonLabel(ProgressWindow, const char* label) { windowCalls.push_back(std::string("button ") + label); }
void SetProgressBarPosition(ProgressWindow, int position) { windowCalls.push_back("bar " + std::to_string(position)); }
void RepaintProgressWindow(ProgressWindow) { windowCalls.push_back("repaint"); }
void CloseProgressWindow(ProgressWindow) { windowCalls.push_back("close"); }
bool LaunchInstaller(const char* path) {
  windowCalls.push_back(std::string("launch ") + path);
  return launchSucceeds;
}
