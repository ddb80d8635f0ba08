#include "platform/engine_tuning.h"

// Two instead of the engine's ten: the CPU time of a download less than halved, since
// ten threads spread over every core wake one another for each job; one thread made
// the wall time at 1 GiB half as long again (docs/engine-settings.md).
const int kEngineDiskThreads = 2;

// Linux doubles the value and offers about half of that as the window: 3 MiB carried
// 171 Mbit/s from a seeder 150 ms away where 2 MiB held it to 132, with peak RSS at
// most 49 MiB (1 GiB on loopback, nine connections on a 1 Gbit/s line).
const int kEngineReceiveBuffer = 3 * 1024 * 1024;

// Debian's engine holds its receive buffer to the limit only while growing it for
// one large message, not when a read drains the socket, so a limit would change
// nothing here.
const int kEngineReceiveBufferLimit = 0;

// The engine's default.
const bool kEngineIncomingUtp = true;
