// The collector's writer thread: the reports whose frames are in wait in a queue,
// and the writer takes everything queued at once, commits it to the store in one
// transaction, writes its JSON lines, and only then tells the accept/read loop
// which reports it may answer. A slow or hung store thus holds up no connection
// but those waiting for it, and their number is bounded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "collector/report_store.h"

struct QueuedReport {
  std::uint64_t ticket;  // the loop's name for the connection
  ReceivedReport report;
};

struct WrittenReport {
  std::uint64_t ticket;
  bool written;  // committed (when there is a store) and its line written
};

// Reports queued and not yet taken; more are refused.
constexpr std::size_t kMostQueuedReports = 16384;

// Starts the thread; lines go to outFd. With keepDays above 0 the writer deletes
// reports older than that from the store in its spare time (report_expiry below).
// Returns a descriptor that becomes readable when written reports are ready to be
// taken, or -1 with the reason.
int StartReportWriter(int outFd, std::uint32_t keepDays, std::string* why);
// False when the queue is full.
bool QueueReport(QueuedReport report);
// The outcomes since the last call; empties the wake descriptor.
std::vector<WrittenReport> TakeWrittenReports();
// Expired reports go in batches, each a statement of its own between two commits
// (while nothing is queued, or right after a commit under a steady load). A batch
// is sized to take about kExpiryBatchSeconds (from kExpiryFewestRows to
// kExpiryMostRows rows, halved after a slow one, doubled after a quick one), and the
// next one comes no sooner than kExpiryRestFactor times its time later: expiry holds
// a waiting report up by about one short batch, takes at most a tenth of the
// writer's time, and leaves the disk to the commits most of the time.
constexpr double kExpiryBatchSeconds = 0.005;
constexpr std::size_t kExpiryFewestRows = 50, kExpiryFirstRows = 500, kExpiryMostRows = 5000;
constexpr double kExpiryRestFactor = 9.0;
// Once nothing expired is left, the store is looked at again after this long.
constexpr double kExpiryPauseSeconds = 60.0;
// While nothing is written, the store is checked this often, so that readiness
// tells a store that went away before the next report finds out.
constexpr double kStoreCheckSeconds = 1.0;

// Finishes what is queued, then ends the thread.
void StopReportWriter();
