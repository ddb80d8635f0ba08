// What the Windows progress window hands to the progress logic.
#pragma once
#include <windows.h>

constexpr int kProgressBarId = 1000;
constexpr int kMainButtonId = 1001;

// The status line the window paints.
const char* StatusTextForWindow();
// One timer tick, and the button, handled by the progress logic.
void TickProgressWindow(HWND window);
void PressMainButton(HWND window);
