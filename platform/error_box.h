// The one failure the program shows before it ends: a message to the user.
#pragma once

// Blocking message to the user with one OK button and no owner window (Windows);
// a line on standard error elsewhere.
void ShowErrorBox(const char* caption, const char* text);
