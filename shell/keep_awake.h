// The progress logic's request that the system stay awake while the torrent is
// worked on; part of the window operations (shell/window_ops.h), which tests replace.
#pragma once

// While held, the system does not go to sleep for lack of input; the display may
// still turn off, and sleep from the lid or the power button is not prevented.
// Called only when the wish changes. Where the system offers no such request, nothing.
void KeepSystemAwake(bool awake);
