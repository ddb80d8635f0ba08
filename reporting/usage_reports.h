// The statistics and outcome reports and when they go out.
#pragma once
#include "driver/engine.h"

// Sends the statistics record when more than 300 seconds have passed since the
// last one, or at once when forced.
void SendStatisticsReport(const torrent_status& status, bool force);

// Sends the five outcome values and waits for the delivery to end.
void SendOutcomeReport();
