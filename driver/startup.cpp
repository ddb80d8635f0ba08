/*
 * Drives the process from payload to outcome report, handing state between steps through the
 * globals defined here.
 */
#include "driver/startup.h"

#include <cstring>

#include "driver/engine.h"
#include "driver/payload.h"
#include "driver/torrent_metadata.h"
#include "platform/process.h"
#include "reporting/report.h"
#include "reporting/usage_reports.h"
#include "shell/folder_chooser.h"
#include "shell/progress_window.h"
#include "shell/report_notice.h"

ModuleInstance appInstance;
char saveFolder[260];
std::uint8_t torrentId[32];
std::string reportProjectName;

namespace {

// The executable's folder, without the separator that ends it.
void SetSaveFolderToExecutableFolder() {
  GetExecutablePath(saveFolder, sizeof saveFolder);
  char* lastSeparator = std::strrchr(saveFolder, kPathSeparator);
  // For example, /opt/get/run becomes /opt/get; a path without a separator stays whole.
  if (lastSeparator) *lastSeparator = '\0';
}

}  // namespace

int RunStartUp(ModuleInstance module) {
  appInstance = module;
  // Ends before any report goes out, since the project name and torrent id that identify one are
  // not yet set.
  if (!LoadEmbeddedPayload(appInstance)) return 0;

  TorrentInfoHash(torrentId);
  std::memset(torrentId + 20, 0, 12);
  reportProjectName = projectName;

  SendReport(ReportKind::Start, false, nullptr, 0);

  SetSaveFolderToExecutableFolder();
  PrepareUserInterfaceThread();
  // When this returns false no port is opened and no torrent added, yet the outcome report below
  // still goes out.
  if (ChooseSaveFolder()) {
    ListenOnPorts();
    StartTransfer(appInstance);
    RunProgressWindow();
  }

  ShowOutcomeReportSending();
  SendOutcomeReport();
  return 0;
}
