// Keys from the person at the terminal, or the same bytes from a pipe. A terminal
// is switched to one key at a time without echo for as long as keys are read, so
// that Escape acts at once; a pipe is read as it comes.
#pragma once

enum class Key {
  None,        // no key within the time
  Character,   // a printable byte, in KeyPress::character
  Enter,       // carriage return or line feed (a CR LF pair counts once)
  Escape,      // a lone Escape
  Erase,       // Backspace or Delete
  Interrupt,   // Ctrl+C
  EndOfInput,  // the input has ended (Ctrl+D at a terminal)
  Other,       // anything else, such as an arrow key's sequence: ignored
  Wake,        // no key: WakeKeyInput was called since the last read
};

struct KeyPress {
  Key key;
  char character;
};

extern int keyInputFd;  // where keys come from: standard input unless a test says otherwise

bool KeyInputIsTerminal();
// Idempotent; the terminal's own settings come back at EndKeyInput, at exit, and
// when the process is ended by SIGTERM or SIGHUP.
void BeginKeyInput();
void EndKeyInput();
// Waits up to timeoutMs for a key; a negative time waits as long as it takes. A wake
// ends the wait early with Key::Wake.
KeyPress ReadKey(int timeoutMs);
// Ends a ReadKey's wait, or the next one's, from any thread: several wakes before a
// read count as one.
void WakeKeyInput();
