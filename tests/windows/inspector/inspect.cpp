// zendrel-inspect: reads and presses the windows of other programs on the same
// desktop, for tests that drive a Windows program under Wine.
//   zendrel-inspect list                  every visible top-level window and its controls
//   zendrel-inspect wait TITLE SECONDS    waits for a visible top-level window titled TITLE
//                                         (TITLE* matches a prefix), then lists it
//   zendrel-inspect press TITLE ID        sends the window the command of control ID, as
//                                         a click on that button would
// One line per window ("window ...") and per control ("  control ..."); texts are
// quoted with \" and \\ escaped. Exit code 0 on success, 1 when the window was not
// found (or not in time), 2 on a usage error.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Window texts through WM_GETTEXT, which the system carries across processes,
// with a time limit so that a hung program cannot hang the inspector.
std::string TextOf(HWND window) {
  char text[1024] = "";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           2000, &copied))
    GetWindowTextA(window, text, sizeof text);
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

bool TitleMatches(const std::string& title, const std::string& wanted) {
  if (!wanted.empty() && wanted.back() == '*') return title.compare(0, wanted.size() - 1, wanted, 0, wanted.size() - 1) == 0;
  return title == wanted;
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
    SendMessageTimeoutA(control, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position);
    std::printf(" position=%d", static_cast<int>(position));
  }
  std::printf("\n");
  return TRUE;
}

void PrintWindow(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::printf("window handle=%p pid=%lu class=%s title=%s rect=%ld,%ld,%ld,%ld\n", static_cast<void*>(window),
              pid, Quoted(ClassOf(window)).c_str(), Quoted(TextOf(window)).c_str(), r.left, r.top,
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
    if (TitleMatches(TextOf(window), title)) return window;
  return nullptr;
}

int List() {
  for (HWND window : VisibleTopLevelWindows()) PrintWindow(window);
  return 0;
}

int Wait(const std::string& title, int seconds) {
  for (int tick = 0; tick <= seconds * 10; ++tick) {
    if (HWND window = FindByTitle(title)) {
      PrintWindow(window);
      return 0;
    }
    Sleep(100);
  }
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
  std::printf("pressed %d in %s\n", id, Quoted(TextOf(window)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 2) return List();
  if (command == "wait" && argc == 4) return Wait(argv[2], std::atoi(argv[3]));
  if (command == "press" && argc == 4) return Press(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: zendrel-inspect list | wait TITLE SECONDS | press TITLE ID\n");
  return 2;
}
