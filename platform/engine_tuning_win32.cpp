#include "platform/engine_tuning.h"

// Each thread of a Windows process under Wine keeps about 1 MiB resident whatever
// its stack size, so the default ten held a tenth of the memory budget; four wrote
// as fast there (docs/engine-settings.md).
const int kEngineDiskThreads = 4;

// On Windows the value is the window itself. 2 MiB: under Wine the program already
// peaks at 54-60 MiB at 1 GiB with it, and 3 MiB added about 10 MiB natively.
const int kEngineReceiveBuffer = 2 * 1024 * 1024;

// Our build of the engine bounds each read by this (docs/windows.md): with eight fast
// peers, reads as large as the socket buffer held some MiB per connection, twice.
const int kEnginePeerReadLimit = 256 * 1024;
