// Engine settings whose best value differs between the platforms.
#pragma once

// Threads of the engine's disk back end; 0 leaves the engine's default.
extern const int kEngineDiskThreads;

// The fixed receive buffer of each peer socket, in bytes. It bounds what one
// connection carries per round trip, and the memory a fast peer can fill.
extern const int kEngineReceiveBuffer;

// The most one read from a peer's socket may take, in bytes; 0 leaves the engine's
// default. It bounds the receive buffer of each connection and what a read adds to
// the disk queue at once.
extern const int kEnginePeerReadLimit;
