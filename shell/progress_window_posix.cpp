// The progress window at a terminal: a screen redrawn after every tick of a one-second
// timer and whenever the engine has news, Enter for the window's button, q or Escape
// (also Ctrl+C) for the cancel command. The ticks and the button run the same logic as
// the Windows dialog.
//
// Not at a terminal (a script or a test feeding a pipe), the same keys are read as
// plain bytes when they come: a line feed is Enter, "q" or an Escape byte the cancel
// command, and the end of the input counts as the cancel command too, since no key
// can follow it. Likewise, when the output is no terminal, each drawing of the
// screen goes out as one plain line (see terminal_screen.h): a readable log.
#include <chrono>

#include "driver/engine.h"
#include "shell/main_button.h"
#include "shell/progress.h"
#include "shell/progress_window.h"
#include "shell/terminal_input.h"
#include "shell/terminal_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

void HandleKey(const KeyPress& press, ProgressWindow window) {
  switch (press.key) {
    case Key::Enter:
      HandleMainButton(window);
      break;
    case Key::Escape:
    case Key::Interrupt:
    case Key::EndOfInput:
      HandleCancelCommand(window);
      break;
    case Key::Character:
      if (press.character == 'q' || press.character == 'Q') HandleCancelCommand(window);
      break;
    case Key::Wake:
      HandleEngineWake(window);
      break;
    default:
      break;
  }
}

}  // namespace

void RunProgressWindow() {
  ProgressWindow window = nullptr;  // the terminal has one screen; the operations need no handle
  OpenProgressScreen();
  DrawProgressScreen();
  BeginKeyInput();
  // The engine's news (finished, checked, stopped) ends the wait for a key at once.
  SetEngineWakeup(WakeKeyInput);
  Clock::time_point nextTick = Clock::now() + std::chrono::seconds(1);
  while (screenOpen) {
    // A due tick comes before waiting keys, so that a held key cannot starve it.
    if (Clock::now() >= nextTick) {
      UpdateProgress(window);
      // Like a window timer, ticks missed while busy are not made up.
      nextTick += std::chrono::seconds(1);
      if (nextTick < Clock::now()) nextTick = Clock::now() + std::chrono::seconds(1);
    } else {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
      HandleKey(ReadKey(static_cast<int>(wait)), window);
    }
    if (screenChanged) DrawProgressScreen();
  }
  SetEngineWakeup(nullptr);
  EndKeyInput();
}
