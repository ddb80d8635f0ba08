// Engine settings whose best value differs between the platforms.
#pragma once

// Threads of the engine's disk back end; 0 leaves the engine's default.
extern const int kEngineDiskThreads;
