// Placeholder until report delivery exists: reports are dropped silently.
#include "reporting/report.h"
#include "reporting/usage_reports.h"

void SendReport(ReportKind, bool, const void*, std::uint32_t) {}
void SendStatisticsReport(const torrent_status&, bool) {}
void SendOutcomeReport() {}
