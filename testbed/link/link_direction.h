// One direction of an emulated link: reads packets from one TUN device and writes
// them to the other after the rate limit, its queue, the loss and the delay.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "testbed/link/link_shape.h"

// Written by the direction's thread, read by the reports while it runs.
struct DirectionCounters {
  std::atomic<uint64_t> packets_in{0};
  std::atomic<uint64_t> bytes_in{0};
  std::atomic<uint64_t> lost{0};          // dropped at random, as the shape's loss asks
  std::atomic<uint64_t> queue_drops{0};   // dropped because the queue was full (drop-tail)
  std::atomic<uint64_t> packets_out{0};
  std::atomic<uint64_t> bytes_out{0};
  std::atomic<uint64_t> write_errors{0};
  std::atomic<uint64_t> late{0};          // written more than kLateNs after their time
  std::atomic<int64_t> max_late_ns{0};    // since the last report
  std::atomic<uint64_t> full_reads{0};    // batches that found more waiting than one batch takes
  std::atomic<uint64_t> batches{0};
};

// A packet written this much after its time counts as late: the emulator, not the
// shape, set its timing.
constexpr int64_t kLateNs = 1000000;

// Forwards from in_fd to out_fd until stop is set; both are non-blocking TUN fds.
void RunDirection(int in_fd, int out_fd, const LinkShape& shape, uint64_t seed,
                  const std::atomic<bool>& stop, DirectionCounters& counters);

int64_t MonotonicNs();
