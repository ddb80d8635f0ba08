/*
 * A single background thread stores queued reports, writes their JSON lines and hands the outcomes
 * back. QueueReport appends under the lock; WriteBatches swaps the whole queue out, works on it
 * unlocked, then records an outcome for each ticket and sends a byte down a pipe, which tells the
 * caller to use TakeWrittenReports. StartReportWriter has to come first, since it makes the pipe
 * and the thread.
 */
#include "tools/collector/report_writer.h"

#include <fcntl.h>
#include <unistd.h>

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
// Kept by the writer alone, told when it stops.
std::uint64_t reportsKept = 0, batchesKept = 0;
double secondsWriting = 0, writerCpuSeconds = 0;

// The whole text, unbuffered: nobody is answered before it has reached the file.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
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

void WriteBatches() {
  std::unique_lock<std::mutex> hold(writerLock);
  for (;;) {
    // Stopping alone does not end the thread: it returns only once the queue is empty too, so
    // reports queued earlier still get written.
    reportsQueued.wait(hold, [] { return stopping || !queued.empty(); });
    if (queued.empty()) {  // stopping, and nothing left
      timespec cpu{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
      writerCpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
      return;
    }
    std::vector<QueuedReport> batch;
    batch.swap(queued);
    hold.unlock();

    std::vector<ReceivedReport> reports;
    reports.reserve(batch.size());
    for (QueuedReport& q : batch) reports.push_back(std::move(q.report));
    std::string why;
    auto started = std::chrono::steady_clock::now();
    bool ok = StoreReports(reports, &why);
    // StoreReports takes a plain vector, so the reports were moved out; WriteLines reads them from
    // batch, so they first go back, in the same order.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].report = std::move(reports[i]);
    ok = ok && WriteLines(batch, &why);
    secondsWriting += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ok) {
      reportsKept += batch.size();
      ++batchesKept;
    }
    if (!ok)
      std::fprintf(stderr, "zendrel-collector: %zu report%s not stored: %s\n", batch.size(),
                   batch.size() == 1 ? "" : "s", why.c_str());

    hold.lock();
    for (const QueuedReport& q : batch) written.push_back({q.ticket, ok});
    char byte = 1;
    (void)!write(wakeWrite, &byte, 1);  // a full pipe is already a wake-up
  }
}

}  // namespace

int StartReportWriter(int outFd, std::string* why) {
  int ends[2];
  // Non-blocking at both ends: the drain in TakeWrittenReports ends when the pipe is empty, and
  // the writer, holding the lock, does not wait on a full one.
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  lineFd = outFd;
  writer = std::thread(WriteBatches);
  return wakeRead;
}

bool QueueReport(QueuedReport report) {
  std::lock_guard<std::mutex> hold(writerLock);
  if (queued.size() >= kMostQueuedReports) return false;
  queued.push_back(std::move(report));
  // Only the step from empty to one needs a wake-up: the writer takes the whole queue and checks
  // it again before it sleeps.
  if (queued.size() == 1) reportsQueued.notify_one();
  return true;
}

std::vector<WrittenReport> TakeWrittenReports() {
  char bytes[256];
  // The pipe is emptied before the outcomes are taken; the other way round, a byte sent in between
  // would be swallowed and its outcomes left without a wake-up.
  while (read(wakeRead, bytes, sizeof bytes) > 0) {
  }
  std::vector<WrittenReport> taken;
  std::lock_guard<std::mutex> hold(writerLock);
  taken.swap(written);
  return taken;
}

void StopReportWriter() {
  {
    std::lock_guard<std::mutex> hold(writerLock);
    stopping = true;
  }
  reportsQueued.notify_one();
  // The join precedes reading the counters and closing the pipe, because the writer uses both
  // until it returns.
  if (writer.joinable()) writer.join();
  std::fprintf(stderr, "zendrel-collector: %llu reports kept in %llu commits, %.1f s spent writing, %.2f s of CPU\n",
               static_cast<unsigned long long>(reportsKept), static_cast<unsigned long long>(batchesKept),
               secondsWriting, writerCpuSeconds);
  close(wakeRead);
  close(wakeWrite);
}
