#include "platform/engine_tuning.h"

// Each thread of a Windows process under Wine keeps about 1 MiB resident whatever
// its stack size, so the default ten held a tenth of the memory budget; four wrote
// as fast there (docs/engine-settings.md).
const int kEngineDiskThreads = 4;
