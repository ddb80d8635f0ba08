#include "platform/engine_tuning.h"

// The engine's default (ten): four were a few tenths of a second slower at 1 GiB
// (docs/engine-settings.md).
const int kEngineDiskThreads = 0;
