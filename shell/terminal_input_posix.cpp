#include "shell/terminal_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

int keyInputFd = 0;

namespace {

bool keyModeOn;
bool restoreRegistered;
struct termios savedTerminal;
int pushedBack = -1;  // one byte read ahead and not yet used

// A pipe to itself that WakeKeyInput writes a byte to; ReadKey waits on it beside the
// keys. Both ends do not block, so a full pipe only means a wake is already waiting.
int wakePipe[2] = {-1, -1};
std::once_flag wakePipeMade;

void MakeWakePipe() {
  std::call_once(wakePipeMade, [] {
    if (pipe(wakePipe) != 0) return;
    for (int fd : wakePipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  });
}

// True when a wake was waiting; it is taken.
bool TakeWake() {
  char bytes[64];
  bool woken = false;
  while (read(wakePipe[0], bytes, sizeof bytes) > 0) woken = true;
  return woken;
}

// How long the rest of an escape sequence may take to arrive after its Escape.
const int kEscapeSequenceGapMs = 50;

void RestoreTerminal() {
  if (keyModeOn) tcsetattr(keyInputFd, TCSANOW, &savedTerminal);
  keyModeOn = false;
}

void RestoreTerminalAndDie(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The next byte, or -1 when none came within the time, or -2 at the end of input.
int NextByte(int timeoutMs) {
  if (pushedBack >= 0) {
    int byte = pushedBack;
    pushedBack = -1;
    return byte;
  }
  pollfd p{keyInputFd, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) return -1;
  unsigned char byte;
  ssize_t n;
  do n = read(keyInputFd, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1) return byte;
  if (n < 0 && errno == EAGAIN) return -1;
  return -2;  // and again on every later call: an ended input stays readable at its end
}

// After an Escape: a control sequence (ESC [ ... final, or ESC O x) is one key to
// ignore; anything else leaves the Escape standing alone.
Key AfterEscape() {
  int next = NextByte(kEscapeSequenceGapMs);
  if (next == '[') {
    for (int i = 0; i < 32; ++i) {
      int byte = NextByte(kEscapeSequenceGapMs);
      if (byte < 0 || (byte >= 0x40 && byte <= 0x7e)) break;
    }
    return Key::Other;
  }
  if (next == 'O') {
    NextByte(kEscapeSequenceGapMs);
    return Key::Other;
  }
  if (next >= 0) pushedBack = next;
  return Key::Escape;
}

}  // namespace

bool KeyInputIsTerminal() { return isatty(keyInputFd) == 1; }

void BeginKeyInput() {
  if (keyModeOn || !KeyInputIsTerminal() || tcgetattr(keyInputFd, &savedTerminal) != 0) return;
  struct termios keys = savedTerminal;
  // Ctrl+C and Ctrl+Z arrive as keys, so that every way out goes through the window.
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(keyInputFd, TCSANOW, &keys) != 0) return;
  keyModeOn = true;
  if (!restoreRegistered) {
    restoreRegistered = true;
    std::atexit(RestoreTerminal);
    signal(SIGTERM, RestoreTerminalAndDie);
    signal(SIGHUP, RestoreTerminalAndDie);
  }
}

void EndKeyInput() { RestoreTerminal(); }

KeyPress ReadKey(int timeoutMs) {
  MakeWakePipe();
  if (pushedBack < 0 && wakePipe[0] >= 0) {
    pollfd p[2] = {{keyInputFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int ready;
    do ready = poll(p, 2, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return {Key::None, 0};
    if (p[1].revents && TakeWake()) return {Key::Wake, 0};
    if (!p[0].revents) return {Key::None, 0};
    timeoutMs = 0;  // a byte, or the input's end, is ready
  }
  int byte = NextByte(timeoutMs);
  switch (byte) {
    case -1: return {Key::None, 0};
    case -2: return {Key::EndOfInput, 0};
    case 0x03: return {Key::Interrupt, 0};
    case 0x04: return {Key::EndOfInput, 0};
    case 0x08:
    case 0x7f: return {Key::Erase, 0};
    case 0x1b: return {AfterEscape(), 0};
    case '\n': return {Key::Enter, 0};
    case '\r': {
      int next = NextByte(0);
      if (next >= 0 && next != '\n') pushedBack = next;
      return {Key::Enter, 0};
    }
    default: break;
  }
  if (byte < 0x20) return {Key::Other, 0};
  return {Key::Character, static_cast<char>(byte)};
}

void WakeKeyInput() {
  MakeWakePipe();
  if (wakePipe[1] < 0) return;
  char byte = 1;
  ssize_t written = write(wakePipe[1], &byte, 1);
  (void)written;  // full: a wake is waiting already
}
