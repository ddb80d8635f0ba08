// What the collector counts, for its /metrics page: plain atomic values that the
// loop and the writer change without a lock (relaxed: each is a figure of its own),
// read by the metrics server's threads. No label ever holds a machine id or an
// address; the kinds and reasons are fixed lists.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The kind label: start, outcome, statistics, or other (a frame whose kind field
// holds none of those, or that ended before it).
constexpr int kKindLabels = 4;
constexpr int kOtherKindLabel = 3;
int KindLabel(const std::vector<std::uint8_t>& frame);

enum class Refusal { BadFrame, Implausible, StoreRefused, Deadline };
constexpr int kRefusalReasons = 4;

// Commit times are counted in these buckets (seconds, each "less or equal").
constexpr double kCommitBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
constexpr int kCommitBucketCount = sizeof kCommitBuckets / sizeof kCommitBuckets[0];

struct CollectorMetrics {
  std::atomic<std::uint64_t> received[kKindLabels]{};
  std::atomic<std::uint64_t> acknowledged[kKindLabels]{};
  std::atomic<std::uint64_t> refused[kKindLabels][kRefusalReasons]{};
  std::atomic<std::uint64_t> connectionsAccepted{0};
  std::atomic<std::int64_t> connectionsOpen{0};
  std::atomic<std::uint64_t> addressRefusals{0};  // closed at once: their address held its limit
  std::atomic<std::uint64_t> evictions{0};        // closed to make room in a full table
  std::atomic<std::int64_t> queueDepth{0};        // reports waiting for the writer
  std::atomic<std::uint64_t> commitBuckets[kCommitBucketCount]{};
  std::atomic<std::uint64_t> commits{0};
  std::atomic<std::uint64_t> commitNanoseconds{0};
  std::atomic<std::uint64_t> storeErrors{0};
  std::atomic<std::uint64_t> expiredDeleted{0};  // by --keep-days
  std::atomic<bool> storeReady{true};            // the last commit or check of the store succeeded
  std::atomic<std::int64_t> loopBeat{0};         // when the loop last went round, steady milliseconds
};
extern CollectorMetrics metrics;

void CountRefused(int kind, Refusal reason);
void CountCommit(double seconds);
std::int64_t SteadyMilliseconds();

// The text exposition format of everything above, the store's reconnects and the build.
std::string MetricsText();
