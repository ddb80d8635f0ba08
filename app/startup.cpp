#include "app/startup.h"

#include <cstring>

#include "driver/engine.h"
#include "driver/payload.h"
#include "driver/save_folder.h"
#include "driver/torrent_metadata.h"
#include "platform/process.h"
#include "platform/project_lock.h"
#include "reporting/outcome_report.h"
#include "reporting/report_delivery.h"
#include "reporting/report_frame.h"
#include "shell/folder_chooser.h"
#include "shell/progress_window.h"
#include "shell/report_notice.h"

int RunStartUp(ModuleInstance module) {
  appInstance = module;
  if (!LoadEmbeddedPayload(appInstance)) return 0;

  TorrentInfoHash(torrentId);
  std::memset(torrentId + 20, 0, 12);
  reportProjectName = projectName;
  // A second start of a project that is already downloading shows the first one's
  // window and leaves: no report, no second download into the same files.
  if (!TakeProjectLock(torrentId)) {
    ShowProjectLockHolder(torrentId);
    return 0;
  }

  SendReport(ReportKind::Start, false, nullptr, 0);

  SetSaveFolderToExecutableFolder();
  PrepareUserInterfaceThread();
  if (ChooseSaveFolder()) {
    ListenOnPorts();
    StartTransfer(appInstance);
    RunProgressWindow();
  }

  if (!outcomeReportSent) {
    ShowOutcomeReportSending();
    SendOutcomeReport();
  }
  return 0;
}
