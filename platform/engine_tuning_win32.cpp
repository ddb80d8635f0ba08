#include "platform/engine_tuning.h"

// Each thread of a Windows process under Wine keeps about 1 MiB resident whatever
// its stack size, so the default ten held a tenth of the memory budget; four wrote
// as fast there (docs/engine-settings.md).
const int kEngineDiskThreads = 4;

// On Windows the value is the window itself. 3 MiB carried 170 Mbit/s from a seeder
// 150 ms away where 2 MiB held the program to 131 (under Wine, the same as the Linux
// program with 3 MiB). With the receive buffers held below, it no longer adds to the
// program's memory: 47-56 MiB on loopback and on a 1 Gbit/s line, as with 2 MiB.
const int kEngineReceiveBuffer = 3 * 1024 * 1024;

// Our build of the engine holds each connection's receive buffer to this when a
// read drains the socket (docs/windows.md). Eight fast peers on a 1 Gbit/s line took
// the program under Wine to 72-80 MiB with buffers of some MiB each; 256 KiB, 512 KiB
// and 1 MiB gave 51-52, 54-55 and 61-62 MiB there. Smaller reads cost Wine's server
// more round trips (0.35, 0.28 and 0.20 s of its CPU for 256 MiB on loopback).
const int kEngineReceiveBufferLimit = 512 * 1024;

// Off: under Wine a seeder's incoming uTP connection carried a burst of about a second,
// then stood idle, connected, for uTP's longest retransmission time-out (60 s), over and
// over: 256 MiB took 132 s, 64 MiB 126-187 s, against 3.6-6.1 s for the native program
// from the same seeder. A peer whose uTP attempt gets no answer tries TCP after its
// connect time-out (3 s), and TCP connections are accepted as before.
const bool kEngineIncomingUtp = false;
