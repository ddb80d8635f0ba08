// The progress window on Windows: dialog 103 with the status line painted over
// the background picture, a progress bar and one button.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>

#include "driver/engine.h"
#include "shell/main_button.h"
#include "shell/progress.h"
#include "driver/payload.h"
#include "shell/progress_window.h"
#include "shell/progress_window_ids.h"

HBITMAP backgroundBitmap;
HFONT statusFont;

namespace {

constexpr int kDialogTemplate = ZENDREL_PROGRESS_DIALOG_ID;
constexpr int kProgressBarId = ZENDREL_PROGRESS_BAR_ID;
constexpr int kMainButtonId = ZENDREL_MAIN_BUTTON_ID;
constexpr int kTimerId = 5;
// Posted by the engine's wake (driver/engine.h) when it has news for the window.
constexpr UINT kEngineWakeMessage = WM_APP + 1;

// The dialog the engine's wake posts to; set while the dialog exists.
std::atomic<HWND> wakeWindow{nullptr};

// Runs on an engine thread: posting is all it may do.
void PostEngineWake() {
  if (HWND window = wakeWindow) PostMessageA(window, kEngineWakeMessage, 0, 0);
}
// The picture's top rows are never shown: the client area starts at this row.
constexpr int kPictureTopSkipped = 25;

void SetUpWindow(HWND window) {
  SendMessageA(GetDlgItem(window, kProgressBarId), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SetTimer(window, kTimerId, 1000, nullptr);
  wakeWindow = window;
  SetEngineWakeup(PostEngineWake);
  backgroundBitmap = LoadBitmapA(static_cast<HINSTANCE>(appInstance), "BACKGROUND");
  statusFont = CreateFontA(12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY,
                           VARIABLE_PITCH | FF_DONTCARE, "Tahoma");
  SendMessageA(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconA(static_cast<HINSTANCE>(appInstance), MAKEINTRESOURCEA(1))));
  SendMessageA(window, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconA(static_cast<HINSTANCE>(appInstance), MAKEINTRESOURCEA(1))));
}

// The part of the client area that the picture covers from its row 25 on: all of it
// at the usual dialog font, less at a larger one. Nothing without a picture.
SIZE PictureCover() {
  BITMAP picture{};
  if (!backgroundBitmap || !GetObjectA(backgroundBitmap, sizeof picture, &picture)) return SIZE{0, 0};
  return SIZE{picture.bmWidth, picture.bmHeight > kPictureTopSkipped ? picture.bmHeight - kPictureTopSkipped : 0};
}

// Paints the picture, the dialog's own colour where the picture does not reach,
// and the status line (white, with a black shadow one pixel to the right and
// below) over the whole client area.
void PaintBackground(HWND window) {
  HDC dc = GetDC(window);
  RECT area;
  GetClientRect(window, &area);
  SIZE cover = PictureCover();
  cover.cx = cover.cx < area.right ? cover.cx : area.right;
  cover.cy = cover.cy < area.bottom ? cover.cy : area.bottom;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory, backgroundBitmap);
  BitBlt(dc, 0, 0, cover.cx, cover.cy, memory, 0, kPictureTopSkipped, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  RECT right{cover.cx, 0, area.right, area.bottom};
  RECT below{0, cover.cy, cover.cx, area.bottom};
  FillRect(dc, &right, GetSysColorBrush(COLOR_BTNFACE));
  FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));

  SelectObject(dc, statusFont);
  SetBkMode(dc, TRANSPARENT);
  area.left = 10;
  area.top = 6;
  SetTextColor(dc, RGB(0, 0, 0));
  DrawTextA(dc, statusText, static_cast<int>(std::strlen(statusText)), &area, DT_SINGLELINE);
  area.left = 9;
  area.top = 5;
  SetTextColor(dc, RGB(255, 255, 255));
  DrawTextA(dc, statusText, static_cast<int>(std::strlen(statusText)), &area, DT_SINGLELINE);
  ReleaseDC(window, dc);
}

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetUpWindow(window);
      return TRUE;
    case WM_ERASEBKGND:
      PaintBackground(window);
      return TRUE;
    case WM_TIMER:
      UpdateProgress(window);
      return TRUE;
    case kEngineWakeMessage:
      HandleEngineWake(window);
      return TRUE;
    case WM_QUERYENDSESSION:
      // Nothing here needs saving first: the session may end.
      SetWindowLongPtrA(window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) HandleSessionEnd(window);
      return TRUE;
    case WM_COMMAND:
      // Escape, the close box and Alt+F4 arrive as IDCANCEL.
      if (LOWORD(wParam) == IDCANCEL) {
        HandleCancelCommand(window);
        return TRUE;
      }
      if (LOWORD(wParam) == kMainButtonId) HandleMainButton(window);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void RunProgressWindow() {
  InitCommonControls();
  DialogBoxParamA(static_cast<HINSTANCE>(appInstance), MAKEINTRESOURCEA(kDialogTemplate), nullptr,
                  ProgressDialogProc, 0);
  SetEngineWakeup(nullptr);
  wakeWindow = nullptr;
}
