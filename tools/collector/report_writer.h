// The collector's writer thread: the reports whose frames are in wait in a queue,
// and the writer takes everything queued at once, commits it to the store in one
// transaction, writes its JSON lines, and only then tells the accept/read loop
// which reports it may answer. A slow or hung store thus holds up no connection
// but those waiting for it, and their number is bounded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/collector/report_store.h"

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

// Starts the thread; lines go to outFd. Returns a descriptor that becomes readable
// when written reports are ready to be taken, or -1 with the reason.
int StartReportWriter(int outFd, std::string* why);
// False when the queue is full.
bool QueueReport(QueuedReport report);
// The outcomes since the last call; empties the wake descriptor.
std::vector<WrittenReport> TakeWrittenReports();
// Finishes what is queued, then ends the thread.
void StopReportWriter();
