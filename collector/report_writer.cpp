/*
 * Keeps reports on a thread of its own, so that the caller does not wait for the disk or database.
 * QueueReport hands a report over; WriteBatches takes everything queued as one batch, commits it
 * to the store, writes the JSON lines, then posts each ticket with its result and puts a byte into
 * a pipe. The caller watches the read end that StartReportWriter returned and collects results
 * with TakeWrittenReports. Expiry and store checks use the same thread between batches. The store
 * must be opened before StartReportWriter, which looks at it once to decide whether reports
 * expire.
 */
#include "collector/report_writer.h"

#include "collector/collector_metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

std::mutex writerLock;  // guards queued, written and stopping
std::condition_variable reportsQueued;
std::vector<QueuedReport> queued;
std::vector<WrittenReport> written;
bool stopping = false;
std::thread writer;
int wakeRead = -1, wakeWrite = -1;
int lineFd = -1;
double keepSeconds = 0;  // 0: reports are kept for ever
// Kept by the writer alone, told when it stops.
std::uint64_t reportsKept = 0, batchesKept = 0;
double secondsWriting = 0, writerCpuSeconds = 0;

// The whole text, unbuffered: nobody is answered before it has reached the file.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // A write may take only part of the text, so the next one goes on from `done`.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // Interrupted by a signal before anything was written: try again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteLines(const std::vector<QueuedReport>& batch, std::string* why) {
  std::string lines;
  for (const QueuedReport& q : batch) lines += ReportJson(q.report.frame, q.report.from) + "\n";
  if (WriteAll(lineFd, lines)) return true;
  *why = std::string("the JSON lines cannot be written: ") + std::strerror(errno);
  return false;
}

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// received_at counts from 1970, so expiry needs the system clock; waits and durations use the
// steady one, which clock changes do not move.
double WallTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When the writer may next delete expired reports, and next check an idle store.
Clock::time_point nextExpiry, nextCheck;

// How many rows one delete may take; Expire adapts it to the speed of the store.
std::size_t expiryRows = kExpiryFirstRows;

// Deletes one limited batch and sets when the next may run, so that a large backlog goes in small
// steps with room for commits between them.
void Expire() {
  std::size_t deleted = 0;
  std::string why;
  auto started = Clock::now();
  if (!DeleteReportsBefore(WallTime() - keepSeconds, expiryRows, &deleted, &why)) {
    metrics.storeErrors.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "zendrel-collector: expired reports not deleted: %s\n", why.c_str());
    nextExpiry = After(kStoreCheckSeconds);
    return;
  }
  metrics.expiredDeleted.fetch_add(deleted, std::memory_order_relaxed);
  double took = std::chrono::duration<double>(Clock::now() - started).count();
  // A full batch suggests that more expired rows are left.
  bool more = deleted == expiryRows;
  if (took > kExpiryBatchSeconds) expiryRows = std::max(kExpiryFewestRows, expiryRows / 2);
  // A batch that was not full says little about the cost of a larger one, so only a full and quick
  // one doubles the limit.
  if (took < kExpiryBatchSeconds / 2 && more) expiryRows = std::min(kExpiryMostRows, expiryRows * 2);
  // Resting in proportion to the time taken holds deletes to about 1 / (1 + kExpiryRestFactor) of
  // the time, however slow the store is.
  nextExpiry = more ? After(kExpiryRestFactor * took) : After(kExpiryPauseSeconds);
}

// Nothing is queued: expired reports go, or an idle store is checked.
void UseSpareTime() {
  Clock::time_point now = Clock::now();
  if (keepSeconds > 0 && now >= nextExpiry) {
    Expire();
    // A check that is also due keeps its time and gets its turn in a later round.
    return;
  }
  if (now < nextCheck) return;
  nextCheck = After(kStoreCheckSeconds);
  if (!ReportStoreIsOpen()) return;
  std::string why;
  bool ok = CheckReportStore(&why);
  if (!ok) metrics.storeErrors.fetch_add(1, std::memory_order_relaxed);
  metrics.storeReady.store(ok, std::memory_order_relaxed);
}

// How long the writer may sleep while nothing is queued.
Clock::duration SpareWait() {
  Clock::time_point wake = nextCheck;
  // With no expiry nextExpiry stays at the start time; counted here, it would make each wait zero
  // and the thread spin.
  if (keepSeconds > 0) wake = std::min(wake, nextExpiry);
  return std::max(Clock::duration::zero(), wake - Clock::now());
}

void WriteBatches() {
  std::unique_lock<std::mutex> hold(writerLock);
  for (;;) {
    // Also returns when the time is up with nothing queued, hence the tests that follow.
    reportsQueued.wait_for(hold, SpareWait(), [] { return stopping || !queued.empty(); });
    if (queued.empty() && !stopping) {
      // The lock is never held during store or file work, or QueueReport would block its caller
      // for that long.
      hold.unlock();
      UseSpareTime();
      hold.lock();
      continue;
    }
    // `stopping` alone does not end the loop: what is still queued is written first. The CPU clock
    // is per thread, so it must be read here and not in StopReportWriter.
    if (queued.empty()) {  // stopping, and nothing left
      timespec cpu{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
      writerCpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
      return;
    }
    std::vector<QueuedReport> batch;
    // Takes the whole queue at once. The longer a commit lasts, the more reports share the next
    // one.
    batch.swap(queued);
    metrics.queueDepth.fetch_sub(static_cast<std::int64_t>(batch.size()), std::memory_order_relaxed);
    hold.unlock();

    std::vector<ReceivedReport> reports;
    reports.reserve(batch.size());
    for (QueuedReport& q : batch) reports.push_back(std::move(q.report));
    std::string why;
    auto started = Clock::now();
    bool ok = StoreReports(reports, &why);
    // StoreReports wants a plain vector of reports, so they were moved out; WriteLines needs them
    // back in the batch.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].report = std::move(reports[i]);
    // Lines are written only for a committed batch. If they fail, the batch is reported as failed
    // although its rows stay; the same frame sent again adds no second row.
    ok = ok && WriteLines(batch, &why);
    double took = std::chrono::duration<double>(Clock::now() - started).count();
    secondsWriting += took;
    metrics.storeReady.store(ok, std::memory_order_relaxed);
    nextCheck = After(kStoreCheckSeconds);
    if (ok) {
      reportsKept += batch.size();
      ++batchesKept;
      CountCommit(took);
    } else {
      metrics.storeErrors.fetch_add(1, std::memory_order_relaxed);
      std::fprintf(stderr, "zendrel-collector: %zu report%s not stored: %s\n", batch.size(),
                   batch.size() == 1 ? "" : "s", why.c_str());
    }

    hold.lock();
    // Failed reports get a result too, with `ok` false.
    for (const QueuedReport& q : batch) written.push_back({q.ticket, ok});
    char byte = 1;
    (void)!write(wakeWrite, &byte, 1);  // a full pipe is already a wake-up
    // Under a steady load the queue is never empty after a commit: expired reports
    // then go between two commits, within their share of the writer's time.
    if (keepSeconds > 0 && ok && Clock::now() >= nextExpiry) {
      hold.unlock();
      Expire();
      hold.lock();
    }
  }
}

}  // namespace

int StartReportWriter(int outFd, std::uint32_t keepDays, std::string* why) {
  int ends[2];
  // Non-blocking at both ends: the writer never hangs on a full pipe, and the reading loop of
  // TakeWrittenReports ends when the pipe is empty.
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  lineFd = outFd;
  // Without a store there is nothing to expire. 7 days give 604800 seconds.
  keepSeconds = ReportStoreIsOpen() ? keepDays * 86400.0 : 0;
  // Set before the thread starts, because from then on only the writer uses them, without a lock.
  nextExpiry = nextCheck = Clock::now();
  writer = std::thread(WriteBatches);
  return wakeRead;
}

// False when the queue is full; the report is then not taken and gets no result.
bool QueueReport(QueuedReport report) {
  std::lock_guard<std::mutex> hold(writerLock);
  if (queued.size() >= kMostQueuedReports) return false;
  queued.push_back(std::move(report));
  metrics.queueDepth.fetch_add(1, std::memory_order_relaxed);
  // Only the first report needs the signal: with others waiting, the writer is already woken or
  // busy, and it tests the queue before it sleeps.
  if (queued.size() == 1) reportsQueued.notify_one();
  return true;
}

std::vector<WrittenReport> TakeWrittenReports() {
  char bytes[256];
  // The pipe is emptied before the results are taken. The other way round, the byte for results
  // posted in between would be lost and they would wait for the next batch.
  while (read(wakeRead, bytes, sizeof bytes) > 0) {
  }
  std::vector<WrittenReport> taken;
  std::lock_guard<std::mutex> hold(writerLock);
  taken.swap(written);
  return taken;
}

void StopReportWriter() {
  {
    // Under the lock, so that the change cannot fall between the writer's test and its sleep.
    std::lock_guard<std::mutex> hold(writerLock);
    stopping = true;
  }
  reportsQueued.notify_one();
  if (writer.joinable()) writer.join();
  std::fprintf(stderr, "zendrel-collector: %llu reports kept in %llu commits, %.1f s spent writing, %.2f s of CPU\n",
               static_cast<unsigned long long>(reportsKept), static_cast<unsigned long long>(batchesKept),
               secondsWriting, writerCpuSeconds);
  // After the join, when the writer can no longer write to the pipe. The caller must have stopped
  // watching the read end, which closes here.
  close(wakeRead);
  close(wakeWrite);
}
