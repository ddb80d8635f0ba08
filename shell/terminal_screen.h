// The progress window of the terminal front end: what it shows and how it is drawn.
// At a terminal the screen is redrawn in place; into a pipe or a file each drawing
// is one plain line, so that logs stay readable.
#pragma once

extern char screenTitle[512];
extern char screenButtonLabel[32];
extern int screenBarPosition;
extern bool screenOpen;     // until the window is closed
extern bool screenChanged;  // something is shown differently since the last drawing

extern const char kInitialWindowTitle[];
extern const char kCancelButtonLabel[];

// The window as it opens: initial caption, "Cancel", an empty bar.
void OpenProgressScreen();
void DrawProgressScreen();
