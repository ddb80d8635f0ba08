#include "collector/collector_metrics.h"

#include <chrono>
#include <cstdio>

#include "collector/store_database.h"

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

CollectorMetrics metrics;

namespace {

constexpr const char* kKindNames[kKindLabels] = {"start", "outcome", "statistics", "other"};
constexpr const char* kReasonNames[kRefusalReasons] = {"bad_frame", "implausible", "store_refused", "deadline"};

void Header(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP zendrel_collector_") + name + " " + help + "\n# TYPE zendrel_collector_" + name + " " +
          type + "\n";
}

void Value(std::string& text, const char* name, const std::string& labels, double value) {
  char number[40];
  std::snprintf(number, sizeof number, "%.17g", value);
  text += std::string("zendrel_collector_") + name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
}

double Read(const std::atomic<std::uint64_t>& v) { return static_cast<double>(v.load(std::memory_order_relaxed)); }

}  // namespace

int KindLabel(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 96) return kOtherKindLabel;
  std::uint32_t kind = frame[92] | frame[93] << 8 | frame[94] << 16 | static_cast<std::uint32_t>(frame[95]) << 24;
  return kind == 1 ? 0 : kind == 2 ? 1 : kind == 3 ? 2 : kOtherKindLabel;
}

void CountRefused(int kind, Refusal reason) {
  metrics.refused[kind][static_cast<int>(reason)].fetch_add(1, std::memory_order_relaxed);
}

void CountCommit(double seconds) {
  for (int b = 0; b < kCommitBucketCount; ++b)
    if (seconds <= kCommitBuckets[b]) metrics.commitBuckets[b].fetch_add(1, std::memory_order_relaxed);
  metrics.commits.fetch_add(1, std::memory_order_relaxed);
  metrics.commitNanoseconds.fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string MetricsText() {
  std::string t;
  t.reserve(8192);
  const char* counters[] = {"reports_received_total", "reports_acknowledged_total"};
  const char* helps[] = {"Whole report frames received, by report kind.",
                         "Reports answered \".\" once kept, by report kind."};
  const std::atomic<std::uint64_t>* values[] = {metrics.received, metrics.acknowledged};
  for (int c = 0; c < 2; ++c) {
    Header(t, counters[c], "counter", helps[c]);
    for (int k = 0; k < kKindLabels; ++k)
      Value(t, counters[c], std::string("kind=\"") + kKindNames[k] + "\"", Read(values[c][k]));
  }
  Header(t, "reports_refused_total", "counter",
         "Reports closed without an answer, by report kind and reason (frames cut short count as kind other).");
  for (int k = 0; k < kKindLabels; ++k)
    for (int r = 0; r < kRefusalReasons; ++r)
      Value(t, "reports_refused_total", std::string("kind=\"") + kKindNames[k] + "\",reason=\"" + kReasonNames[r] + "\"",
            Read(metrics.refused[k][r]));
  Header(t, "connections_accepted_total", "counter", "Connections accepted on the report ports.");
  Value(t, "connections_accepted_total", "", Read(metrics.connectionsAccepted));
  Header(t, "connections_open", "gauge", "Connections open on the report ports.");
  Value(t, "connections_open", "", static_cast<double>(metrics.connectionsOpen.load(std::memory_order_relaxed)));
  Header(t, "address_refusals_total", "counter", "Connections closed at once because their address held its limit.");
  Value(t, "address_refusals_total", "", Read(metrics.addressRefusals));
  Header(t, "evictions_total", "counter", "Unfinished connections closed to make room in a full connection table.");
  Value(t, "evictions_total", "", Read(metrics.evictions));
  Header(t, "writer_queue_depth", "gauge", "Reports waiting for the writer.");
  Value(t, "writer_queue_depth", "", static_cast<double>(metrics.queueDepth.load(std::memory_order_relaxed)));
  Header(t, "commit_duration_seconds", "histogram", "Time the store took to commit one batch of reports.");
  for (int b = 0; b < kCommitBucketCount; ++b) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "le=\"%g\"", kCommitBuckets[b]);
    Value(t, "commit_duration_seconds_bucket", bound, Read(metrics.commitBuckets[b]));
  }
  Value(t, "commit_duration_seconds_bucket", "le=\"+Inf\"", Read(metrics.commits));
  Value(t, "commit_duration_seconds_sum", "", Read(metrics.commitNanoseconds) / 1e9);
  Value(t, "commit_duration_seconds_count", "", Read(metrics.commits));
  Header(t, "store_errors_total", "counter", "Commits and checks of the store that failed.");
  Value(t, "store_errors_total", "", Read(metrics.storeErrors));
  Header(t, "store_reconnects_total", "counter", "Connections to the database opened again after one broke.");
  Value(t, "store_reconnects_total", "", Read(databaseReconnects));
  Header(t, "store_ready", "gauge", "1 while the store commits, else 0.");
  Value(t, "store_ready", "", metrics.storeReady.load(std::memory_order_relaxed) ? 1 : 0);
  Header(t, "expired_reports_deleted_total", "counter", "Reports deleted as older than --keep-days.");
  Value(t, "expired_reports_deleted_total", "", Read(metrics.expiredDeleted));
  Header(t, "build_info", "gauge", "The collector's version, always 1.");
  Value(t, "build_info", "version=\"" ZENDREL_VERSION "\"", 1);
  return t;
}
