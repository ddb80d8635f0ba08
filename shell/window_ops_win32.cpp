// The progress logic's window operations on the Windows dialog.
#include <windows.h>
#include <commctrl.h>

#include "shell/progress_window_ids.h"
#include "shell/window_ops.h"

namespace {

constexpr int kProgressBarId = ZENDREL_PROGRESS_BAR_ID;
constexpr int kMainButtonId = ZENDREL_MAIN_BUTTON_ID;

HWND Dialog(ProgressWindow window) { return static_cast<HWND>(window); }

}  // namespace

void SetProgressTitle(ProgressWindow window, const char* title) { SetWindowTextA(Dialog(window), title); }

void SetMainButtonLabel(ProgressWindow window, const char* label) {
  SetWindowTextA(GetDlgItem(Dialog(window), kMainButtonId), label);
}

void SetProgressBarPosition(ProgressWindow window, int position) {
  SendMessageA(GetDlgItem(Dialog(window), kProgressBarId), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Erasing the background repaints the picture and the status line.
void RepaintProgressWindow(ProgressWindow window) { InvalidateRect(Dialog(window), nullptr, TRUE); }

void CloseProgressWindow(ProgressWindow window) { EndDialog(Dialog(window), IDCANCEL); }
