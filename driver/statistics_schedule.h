// When a statistics report goes out, and what the engine and the web-seed policy
// put into it.
#pragma once
#include <cstdint>

#include "reporting/torrent_snapshot.h"

constexpr double kStatisticsIntervalSeconds = 300.0;

// When the last statistics report went out, in seconds since 1970; 0 before the first.
extern std::int64_t lastStatisticsReportTime;

// Sends the statistics record when more than 300 seconds have passed since the
// last one, or at once when forced.
void SendStatisticsReport(const torrent_status& status, bool force);
