/*
 * Keeps the progress window's state in globals and draws it on standard output. OpenProgressScreen
 * sets the starting values; window operations then change them and raise screenChanged, which
 * DrawProgressScreen lowers as it draws. At a terminal, linesOnScreen carries the height of one
 * drawing to the next.
 */
#include "shell/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/progress.h"

char screenTitle[512];
char screenButtonLabel[32];
int screenBarPosition;
bool screenOpen;
bool screenChanged;

const char kInitialWindowTitle[] = "Downloader Initializing...";
const char kCancelButtonLabel[] = "Cancel";

namespace {

const int kBarCells = 40;
int linesOnScreen;  // lines of the previous drawing, to go back over them

int TerminalColumns() {
  winsize size{};
  // A width of 0 or 1 is refused too, since callers cut text to columns - 1.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

std::string Bar() {
  // Clamping keeps both repeat counts in the bar from going negative; 57 fills 57 * 40 / 100 = 22
  // cells.
  int position = screenBarPosition < 0 ? 0 : screenBarPosition > 100 ? 100 : screenBarPosition;
  int filled = position * kBarCells / 100;
  return "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] " +
         std::to_string(position) + "%";
}

std::string ButtonLine() {
  // Any label other than "Cancel" makes the hint say install.
  bool install = std::strcmp(screenButtonLabel, kCancelButtonLabel) != 0;
  return std::string("  < ") + screenButtonLabel + " >   Enter: " + (install ? "install" : "cancel") +
         "   q or Esc: close";
}

// A line longer than the terminal is cut at its right edge, as the window cuts the
// status line; wrapping would spoil going back over the lines.
void PutLine(const std::string& text, int columns) {
  std::string shown = text.substr(0, static_cast<std::size_t>(columns - 1));
  std::printf("\x1b[2K%s\n", shown.c_str());
}

}  // namespace

void OpenProgressScreen() {
  std::snprintf(screenTitle, sizeof screenTitle, "%s", kInitialWindowTitle);
  std::snprintf(screenButtonLabel, sizeof screenButtonLabel, "%s", kCancelButtonLabel);
  screenBarPosition = 0;
  screenOpen = true;
  screenChanged = true;
  // With no earlier drawing, the first one must not move the cursor up.
  linesOnScreen = 0;
}

void DrawProgressScreen() {
  screenChanged = false;
  if (!isatty(STDOUT_FILENO)) {
    std::printf("%s | %s | %s | <%s>\n", screenTitle, statusText, Bar().c_str(), screenButtonLabel);
    std::fflush(stdout);
    return;
  }
  int columns = TerminalColumns();
  if (linesOnScreen > 0) std::printf("\x1b[%dA\r", linesOnScreen);
  // Cut before the bold codes go on, so the reset is never lost.
  std::printf("\x1b[2K\x1b[1m%s\x1b[0m\n", std::string(screenTitle).substr(0, columns - 1).c_str());
  PutLine(statusText, columns);
  PutLine(Bar(), columns);
  PutLine(ButtonLine(), columns);
  // Must match the lines printed above, or the next drawing starts on the wrong row.
  linesOnScreen = 4;
  std::fflush(stdout);
}
