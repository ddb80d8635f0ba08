// The folder chooser on Windows: the classic browse dialog, opened on the
// executable's folder, accepting only file-system folders.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "driver/save_folder.h"
#include "reporting/outcome_report.h"
#include "shell/folder_chooser.h"

namespace {

// The user's session ends while the question is open: the system may end the
// process as soon as the browser has handled the message, so the outcome report
// (nothing chosen) goes out first, as it would after Cancel.
LRESULT CALLBACK WatchSessionEnd(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_ENDSESSION && wParam && !outcomeReportSent) SendOutcomeReport();
  return DefSubclassProc(window, message, wParam, lParam);
}

int CALLBACK BrowseFolderCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  // Once the browser is ready, select the folder held in saveFolder.
  if (message == BFFM_INITIALIZED) {
    SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    SetWindowSubclass(window, WatchSessionEnd, 1, 0);
  }
  return 0;
}

}  // namespace

bool ChooseSaveFolder() {
  char displayName[MAX_PATH];
  char path[MAX_PATH];
  BROWSEINFOA request{};
  request.hwndOwner = nullptr;
  request.pidlRoot = nullptr;
  request.pszDisplayName = displayName;
  request.lpszTitle = kFolderChooserTitle;
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  request.lpfn = BrowseFolderCallback;
  request.lParam = reinterpret_cast<LPARAM>(saveFolder);
  request.iImage = 0;
  displayName[0] = '\0';

  PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&request);
  if (!item) return false;
  BOOL isFolder = SHGetPathFromIDListA(item, path);
  CoTaskMemFree(item);
  if (!isFolder) return false;
  lstrcpynA(saveFolder, path, sizeof saveFolder);
  return true;
}
