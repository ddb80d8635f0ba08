/*
 * Records only the force flag of each report; the status is ignored.
 */
#include "tests/support/fake_statistics_schedule.h"

#include "driver/statistics_schedule.h"

std::vector<bool> statisticsReports;

void SendStatisticsReport(const torrent_status&, bool force) { statisticsReports.push_back(force); }
