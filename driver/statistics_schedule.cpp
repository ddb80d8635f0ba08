/*
 * Limits how often statistics go out by comparing the clock with the time of the last report.
 */
#include "driver/statistics_schedule.h"

#include "driver/engine.h"
#include "driver/web_seed_policy.h"
#include "platform/clock.h"
#include "reporting/report_delivery.h"
#include "reporting/statistics_report.h"

std::int64_t lastStatisticsReportTime = 0;

void SendStatisticsReport(const torrent_status& status, bool force) {
  std::int64_t now = CurrentTime();
  // Exactly 300 seconds is still too early; the initial 0 lets the first call through.
  if (!(ElapsedSeconds(now, lastStatisticsReportTime) > kStatisticsIntervalSeconds || force)) return;
  // Forced reports restart the interval too.
  lastStatisticsReportTime = now;
  std::uint8_t payload[kStatisticsPayloadBytes];
  BuildStatisticsPayload(status, force, webSeedActive, GetPeerList(), payload);
  SendReport(ReportKind::Statistics, false, payload, kStatisticsPayloadBytes);
}
