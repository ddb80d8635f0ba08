// The web-seed fallback: over two-minute windows, bring in the HTTP web seed when the
// peers alone are slow, and take it out again once they are fast enough without it.
#pragma once
#include <cstdint>

#include "driver/engine.h"

// Base URL of the web seed (http://HOST/torrents/), fixed in the build.
extern const char webSeedUrl[];

extern bool webSeedActive;                   // the web seed is part of the torrent
extern bool webSeedWindowStarted;            // a measuring window has been opened
extern std::int64_t webSeedWindowStartTime;  // seconds since 1970, when it opened
extern std::int64_t webSeedWindowStartBytes; // total_payload_download when it opened

constexpr double kWebSeedWindowSeconds = 120.0;
constexpr double kWebSeedAddBelow = 3072.0;     // bytes per second
constexpr double kWebSeedRemoveAbove = 6144.0;  // bytes per second

void AddWebSeed();
void RemoveWebSeed();

// Run on every tick whose snapshot is downloading, and only then.
void UpdateWebSeedPolicy(const torrent_status& status);
