// What the front end shows while the outcome report is delivered, after its
// window has closed: that wait may take up to the report's time-outs.
#pragma once

void ShowOutcomeReportSending();
