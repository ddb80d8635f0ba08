// Engine settings whose best value differs between the platforms.
#pragma once

// Threads of the engine's disk back end; 0 leaves the engine's default.
extern const int kEngineDiskThreads;

// The fixed receive buffer of each peer socket, in bytes. It bounds what one
// connection carries per round trip, and the memory a fast peer can fill.
extern const int kEngineReceiveBuffer;

// The most each connection's receive buffer may hold, in bytes; 0 leaves the
// engine's default. It also bounds what one read hands to the disk queue at once.
extern const int kEngineReceiveBufferLimit;

// Whether peers may connect in over uTP; outgoing connections are TCP on every
// platform (docs/engine-settings.md).
extern const bool kEngineIncomingUtp;
