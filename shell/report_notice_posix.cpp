// At a terminal the program would otherwise sit silent while the report servers
// are tried after the window has closed: one line says what it waits for.
#include <cstdio>

#include "shell/report_notice.h"

void ShowOutcomeReportSending() {
  std::printf("Sending the usage report...\n");
  std::fflush(stdout);
}
