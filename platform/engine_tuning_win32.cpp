#include "platform/engine_tuning.h"

// Each thread of a Windows process under Wine keeps about 1 MiB resident whatever
// its stack size, so the default ten held a tenth of the memory budget; four wrote
// as fast there (docs/engine-settings.md).
const int kEngineDiskThreads = 4;

// On Windows the value is the window itself. 2 MiB: under Wine the program already
// peaks at 54-60 MiB at 1 GiB with it, and 3 MiB added about 10 MiB natively.
const int kEngineReceiveBuffer = 2 * 1024 * 1024;

// Our build of the engine holds each connection's receive buffer to this when a
// read drains the socket (docs/windows.md). Eight fast peers on a 1 Gbit/s line took
// the program under Wine to 72-80 MiB with buffers of some MiB each; 256 KiB, 512 KiB
// and 1 MiB gave 51-52, 54-55 and 61-62 MiB there. Smaller reads cost Wine's server
// more round trips (0.35, 0.28 and 0.20 s of its CPU for 256 MiB on loopback).
const int kEnginePeerReadLimit = 512 * 1024;
