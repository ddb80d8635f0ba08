// The progress logic's window operations on the Windows dialog.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include "shell/progress_window_ids.h"
#include "shell/window_ops.h"

namespace {

constexpr int kProgressBarId = ZENDREL_PROGRESS_BAR_ID;
constexpr int kMainButtonId = ZENDREL_MAIN_BUTTON_ID;

HWND Dialog(ProgressWindow window) { return static_cast<HWND>(window); }

// The shell's taskbar object (Windows 7 and later), made once on the window's thread,
// which start-up has already joined to a single-threaded apartment. Where it does not
// exist (Vista, or a Wine without it) the creation fails at once and the taskbar is
// left alone; calls made before the shell has created the window's button fail
// harmlessly, and the next tick sets it again.
ITaskbarList3* Taskbar() {
  static const CLSID kTaskbarListClass = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
  static bool tried;
  static ITaskbarList3* taskbar;
  if (tried) return taskbar;
  tried = true;
  void* object = nullptr;
  if (FAILED(CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3), &object)) ||
      !object)
    return nullptr;
  auto* candidate = static_cast<ITaskbarList3*>(object);
  if (FAILED(candidate->HrInit())) {
    candidate->Release();
    return nullptr;
  }
  taskbar = candidate;
  return taskbar;
}

TBPFLAG TaskbarFlag(TaskbarState state) {
  switch (state) {
    case TaskbarState::Paused: return TBPF_PAUSED;
    case TaskbarState::Error: return TBPF_ERROR;
    case TaskbarState::Done: return TBPF_NOPROGRESS;
    default: return TBPF_NORMAL;
  }
}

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

void SetTaskbarProgress(ProgressWindow window, int position, TaskbarState state) {
  ITaskbarList3* taskbar = Taskbar();
  if (!taskbar) return;
  // The value first: setting one turns a button without progress to the normal state.
  if (state != TaskbarState::Done) taskbar->SetProgressValue(Dialog(window), static_cast<ULONGLONG>(position), 100);
  taskbar->SetProgressState(Dialog(window), TaskbarFlag(state));
}

void FlashWindowIfInBackground(ProgressWindow window) {
  if (GetForegroundWindow() == Dialog(window)) return;
  // Flashes until the window comes to the front.
  FLASHWINFO flash{sizeof flash, Dialog(window), FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&flash);
}

void CloseProgressWindow(ProgressWindow window) { EndDialog(Dialog(window), IDCANCEL); }
