// The outcome report: five numbers that sum up how far the user got.
#pragma once
#include <cstddef>
#include <cstdint>

// What the outcome report sums up; set by the progress logic, never cleared.
extern bool outcomeDownloadSeen;     // a tick saw the torrent downloading or complete
extern bool outcomePayloadSeen;      // some payload was held while downloading, or it completed
extern std::int32_t outcomePercent;  // whole percent of the last downloading tick, 100 at completion
extern bool outcomeCompleted;        // the download reached finished or seeding
extern bool outcomeInstallLaunched;  // the user pressed Install and the installer was started

// The outcome text (wire/outcome_text.h) of outcomeDownloadSeen, outcomePayloadSeen, outcomePercent,
// outcomeCompleted, outcomeInstallLaunched; returns the text's length.
int FormatOutcomeText(char* buffer, std::size_t size);

// Sends the five outcome values and waits for the delivery to end.
void SendOutcomeReport();
// Set once SendOutcomeReport has run: the end of the session may send the report
// before start-up gets to it.
extern bool outcomeReportSent;
