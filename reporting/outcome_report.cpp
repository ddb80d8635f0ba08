#include "reporting/outcome_report.h"

#include "reporting/report_delivery.h"
#include "wire/outcome_text.h"

bool outcomeDownloadSeen;
bool outcomePayloadSeen;
std::int32_t outcomePercent;
bool outcomeCompleted;
bool outcomeInstallLaunched;
bool outcomeReportSent;

int FormatOutcomeText(char* buffer, std::size_t size) {
  const int values[kOutcomeValues] = {outcomeDownloadSeen, outcomePayloadSeen, static_cast<int>(outcomePercent),
                                      outcomeCompleted, outcomeInstallLaunched};
  return FormatOutcomeValues(buffer, size, values);
}

void SendOutcomeReport() {
  char text[kOutcomeTextBufferBytes];
  int length = FormatOutcomeText(text, sizeof text);
  if (length < 0) length = 0;
  outcomeReportSent = true;
  SendReport(ReportKind::Outcome, true, text, static_cast<std::uint32_t>(length));
}
