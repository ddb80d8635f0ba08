// The Windows program has no window left once the outcome report goes out, and
// shows nothing while it is delivered.
#include "shell/report_notice.h"

void ShowOutcomeReportSending() {}
