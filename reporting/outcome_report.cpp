#include "reporting/outcome_report.h"

#include <cstdio>

#include "reporting/report_delivery.h"

bool outcomeDownloadSeen;
bool outcomePayloadSeen;
std::int32_t outcomePercent;
bool outcomeCompleted;
bool outcomeInstallLaunched;
bool outcomeReportSent;

int FormatOutcomeText(char* buffer, std::size_t size) {
  return std::snprintf(buffer, size, "%d %d %d %d %d", outcomeDownloadSeen ? 1 : 0, outcomePayloadSeen ? 1 : 0,
                       static_cast<int>(outcomePercent), outcomeCompleted ? 1 : 0, outcomeInstallLaunched ? 1 : 0);
}

void SendOutcomeReport() {
  char text[100];
  int length = FormatOutcomeText(text, sizeof text);
  if (length < 0) length = 0;
  outcomeReportSent = true;
  SendReport(ReportKind::Outcome, true, text, static_cast<std::uint32_t>(length));
}
