#include "tests/progress/window_double.h"

#include "driver/engine.h"
#include "reporting/usage_reports.h"
#include "shell/window_ops.h"

std::vector<std::string> windowCalls;
std::vector<bool> statisticsReports;

// Start-up's folder, defined here so that these tests take in none of start-up
// and with it none of the real reporting.
char saveFolder[260];

void SetProgressTitle(ProgressWindow, const char* title) { windowCalls.push_back(std::string("title ") + title); }
void SetMainButtonLabel(ProgressWindow, const char* label) { windowCalls.push_back(std::string("button ") + label); }
void SetProgressBarPosition(ProgressWindow, int position) { windowCalls.push_back("bar " + std::to_string(position)); }
void RepaintProgressWindow(ProgressWindow) { windowCalls.push_back("repaint"); }
void CloseProgressWindow(ProgressWindow) { windowCalls.push_back("close"); }
bool launchSucceeds = true;
bool LaunchInstaller(const char* path) {
  windowCalls.push_back(std::string("launch ") + path);
  return launchSucceeds;
}

void SendStatisticsReport(const torrent_status&, bool force) { statisticsReports.push_back(force); }
