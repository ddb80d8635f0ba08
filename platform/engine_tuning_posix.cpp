#include "platform/engine_tuning.h"

// The engine's default (ten): four were a few tenths of a second slower at 1 GiB
// (docs/engine-settings.md).
const int kEngineDiskThreads = 0;

// Linux doubles the value and offers about half of that as the window: 3 MiB carried
// 171 Mbit/s from a seeder 150 ms away where 2 MiB held it to 132, with peak RSS at
// most 49 MiB (1 GiB on loopback, nine connections on a 1 Gbit/s line).
const int kEngineReceiveBuffer = 3 * 1024 * 1024;

// Debian's engine holds its receive buffer to the limit only while growing it for
// one large message, not when a read drains the socket, so a limit would change
// nothing here.
const int kEngineReceiveBufferLimit = 0;
