// The taskbar operations of the window on the system at hand: where the shell's
// taskbar object is missing or only partly there (Wine), or the window has no taskbar
// button yet, every call returns at once and leaves the window as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include "platform/process.h"
#include "shell/window_ops.h"

namespace {

TEST(Taskbar, EveryStateAndTheFlashReturnOnAWindowAndOnNone) {
  PrepareUserInterfaceThread();
  // A top-level window such as the dialog; none where the system cannot make one.
  HWND window = CreateWindowExA(0, "STATIC", "Taskbar test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  for (HWND target : {window, static_cast<HWND>(nullptr)}) {
    SCOPED_TRACE(target ? "a window" : "no window");
    for (TaskbarState state : {TaskbarState::Normal, TaskbarState::Paused, TaskbarState::Error, TaskbarState::Done})
      SetTaskbarProgress(target, 42, state);
    FlashWindowIfInBackground(target);
  }
  if (window) {
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Taskbar test");
    EXPECT_TRUE(DestroyWindow(window));
  }
  CoUninitialize();
}

}  // namespace
