// zendrel-inspect: reads and presses the windows of other programs on the same
// desktop, for tests that drive a Windows program under Wine.
//   zendrel-inspect list                  every visible top-level window and its controls
//   zendrel-inspect wait TITLE SECONDS    waits for a visible top-level window titled TITLE
//                                         ('*' in TITLE matches any text), then lists it
//   zendrel-inspect press TITLE ID        sends the window the command of control ID, as
//                                         a click on that button would
//   zendrel-inspect close TITLE           asks the window to close, as its close box would
//   zendrel-inspect minimize TITLE        minimizes the window, as its minimize box would
//   zendrel-inspect state TITLE           "iconic=0|1 foreground=0|1" of the window
//   zendrel-inspect endsession TITLE      ends the user's session for the window as the
//                                         system does: WM_QUERYENDSESSION, then
//                                         WM_ENDSESSION, and once that has returned the
//                                         window's process is ended; prints "query=N"
//   zendrel-inspect color INDEX           the system colour INDEX (GetSysColor) as "R G B"
//   zendrel-inspect codepage              the ANSI code page of programs started like this one
// One line per window ("window ...") and per control ("  control ...", its rect in
// the client coordinates of its window); texts are quoted with \" and \\ escaped. Exit code 0 on success, 1 when the window was not
// found (or not in time), 2 on a usage error.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Captions come from the system's own copy (no message to a program that may be
// busy); controls answer WM_GETTEXT, which the system carries across processes,
// within a time limit so that a hung program cannot hang the inspector.
std::string CaptionOf(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string TextOf(HWND control) {
  char text[1024] = "";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           1000, &copied))
    return CaptionOf(control);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// '*' stands for any run of characters; everything else matches itself.
bool TitleMatches(const char* title, const char* pattern) {
  if (*pattern == '\0') return *title == '\0';
  if (*pattern == '*') return TitleMatches(title, pattern + 1) || (*title && TitleMatches(title + 1, pattern));
  return *title == *pattern && TitleMatches(title + 1, pattern + 1);
}

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM found) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  std::string cls = ClassOf(control);
  std::printf("  control id=%d class=%s text=%s visible=%d", GetDlgCtrlID(control), Quoted(cls).c_str(),
              Quoted(TextOf(control)).c_str(), IsWindowVisible(control) ? 1 : 0);
  if (lstrcmpiA(cls.c_str(), PROGRESS_CLASSA) == 0) {
    DWORD_PTR position = 0;
    SendMessageTimeoutA(control, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &position);
    std::printf(" position=%d", static_cast<int>(position));
  }
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  std::printf(" rect=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return TRUE;
}

void PrintWindow(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::printf("window handle=%p pid=%lu class=%s title=%s rect=%ld,%ld,%ld,%ld\n", static_cast<void*>(window),
              pid, Quoted(ClassOf(window)).c_str(), Quoted(CaptionOf(window)).c_str(), r.left, r.top,
              r.right - r.left, r.bottom - r.top);
  EnumChildWindows(window, PrintControl, 0);
}

std::vector<HWND> VisibleTopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

HWND FindByTitle(const std::string& title) {
  for (HWND window : VisibleTopLevelWindows())
    if (TitleMatches(CaptionOf(window).c_str(), title.c_str())) return window;
  return nullptr;
}

int List() {
  for (HWND window : VisibleTopLevelWindows()) PrintWindow(window);
  return 0;
}

int Wait(const std::string& title, int seconds) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  do {
    if (HWND window = FindByTitle(title)) {
      PrintWindow(window);
      return 0;
    }
    Sleep(100);
  } while (GetTickCount64() < deadline);
  std::printf("no window titled %s within %d s\n", Quoted(title).c_str(), seconds);
  return 1;
}

int Press(const std::string& title, int id) {
  HWND window = FindByTitle(title);
  if (!window) {
    std::printf("no window titled %s\n", Quoted(title).c_str());
    return 1;
  }
  // Posted, as the button itself would notify its dialog; the program may close
  // the window (and end) while handling it.
  HWND control = GetDlgItem(window, id);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  std::printf("pressed %d in %s\n", id, Quoted(CaptionOf(window)).c_str());
  return 0;
}

int Close(const std::string& title) {
  HWND window = FindByTitle(title);
  if (!window) {
    std::printf("no window titled %s\n", Quoted(title).c_str());
    return 1;
  }
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  std::printf("closed %s\n", Quoted(CaptionOf(window)).c_str());
  return 0;
}

int Minimize(const std::string& title) {
  HWND window = FindByTitle(title);
  if (!window) return 1;
  PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  return 0;
}

int State(const std::string& title) {
  HWND window = FindByTitle(title);
  if (!window) return 1;
  std::printf("iconic=%d foreground=%d\n", IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0);
  return 0;
}

int EndSession(const std::string& title) {
  HWND window = FindByTitle(title);
  if (!window) return 1;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  DWORD_PTR allowed = 0;
  SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &allowed);
  std::printf("query=%d\n", static_cast<int>(allowed));
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000, &ignored);
  // What the program did not finish while handling the message is lost, as at a log-off.
  if (process) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 2) return List();
  if (command == "wait" && argc == 4) return Wait(argv[2], std::atoi(argv[3]));
  if (command == "press" && argc == 4) return Press(argv[2], std::atoi(argv[3]));
  if (command == "close" && argc == 3) return Close(argv[2]);
  if (command == "minimize" && argc == 3) return Minimize(argv[2]);
  if (command == "state" && argc == 3) return State(argv[2]);
  if (command == "endsession" && argc == 3) return EndSession(argv[2]);
  if (command == "codepage" && argc == 2) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  if (command == "color" && argc == 3) {
    COLORREF color = GetSysColor(std::atoi(argv[2]));
    std::printf("%d %d %d\n", GetRValue(color), GetGValue(color), GetBValue(color));
    return 0;
  }
  std::fprintf(stderr, "usage: zendrel-inspect list | wait TITLE SECONDS | press TITLE ID | close TITLE | minimize TITLE | "
               "state TITLE | endsession TITLE | color INDEX | codepage\n");
  return 2;
}
