#include "testbed/link/link_direction.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <random>
#include <vector>

namespace {

constexpr size_t kMaxPacket = 65536;
constexpr int kBatch = 64;
// A bound on what is held at once, whatever the shape: past it, packets are dropped
// as if the queue were full.
constexpr size_t kMaxHeld = 262144;

struct Held {
  int64_t release_ns;
  std::vector<uint8_t> bytes;
};

// Only this thread writes a counter: a plain add, kept atomic for the readers.
void Count(std::atomic<uint64_t>& counter, uint64_t amount = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

}  // namespace

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void RunDirection(int in_fd, int out_fd, const LinkShape& shape, uint64_t seed,
                  const std::atomic<bool>& stop, DirectionCounters& counters) {
  // Sleeps end within a microsecond of their time rather than the default 50.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  // On a machine busy with other work, an ordinary thread wakes milliseconds late
  // and the delay it emulates grows with the load. A real-time thread wakes on
  // time; it only sleeps or forwards, so it takes no more than the traffic needs.
  // Without the privilege it stays an ordinary thread.
  sched_param priority{};
  priority.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int64_t delay_ns = static_cast<int64_t>(shape.delay_ms * 1e6);
  const int64_t jitter_ns = static_cast<int64_t>(shape.jitter_ms * 1e6);
  const double ns_per_byte = shape.rate_bps > 0 ? 8e9 / shape.rate_bps : 0;
  const double queue_bytes = static_cast<double>(QueueBytesOf(shape));

  std::deque<Held> line;            // in order of release
  std::vector<std::vector<uint8_t>> spare;
  double link_free_ns = 0;          // when the rate limit has sent everything admitted
  int64_t last_release_ns = 0;
  std::vector<uint8_t> buffer(kMaxPacket);

  while (!stop.load(std::memory_order_relaxed)) {
    int64_t now = MonotonicNs();
    while (!line.empty() && line.front().release_ns <= now) {
      Held& packet = line.front();
      ssize_t written = write(out_fd, packet.bytes.data(), packet.bytes.size());
      if (written < 0) {
        Count(counters.write_errors);
      } else {
        Count(counters.packets_out);
        Count(counters.bytes_out, packet.bytes.size());
      }
      int64_t late = now - packet.release_ns;
      if (late > kLateNs) Count(counters.late);
      if (late > counters.max_late_ns.load(std::memory_order_relaxed))
        counters.max_late_ns.store(late, std::memory_order_relaxed);
      spare.push_back(std::move(packet.bytes));
      line.pop_front();
      now = MonotonicNs();
    }

    // Sleep until the next packet is due or one arrives; at most 100 ms, to see stop.
    int64_t wait_ns = 100000000;
    if (!line.empty() && line.front().release_ns - now < wait_ns) wait_ns = line.front().release_ns - now;
    if (wait_ns < 0) wait_ns = 0;
    timespec timeout{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    pollfd input{in_fd, POLLIN, 0};
    if (ppoll(&input, 1, &timeout, nullptr) <= 0 || !(input.revents & POLLIN)) continue;

    Count(counters.batches);
    int taken = 0;
    for (; taken < kBatch; ++taken) {
      ssize_t size = read(in_fd, buffer.data(), buffer.size());
      if (size <= 0) break;
      std::vector<uint8_t> bytes;
      if (!spare.empty()) {
        bytes = std::move(spare.back());
        spare.pop_back();
      }
      bytes.assign(buffer.data(), buffer.data() + size);
      int64_t arrived = MonotonicNs();
      Count(counters.packets_in);
      Count(counters.bytes_in, static_cast<uint64_t>(size));

      // The rate limit: the packet leaves once everything before it has; what waits
      // for that is the queue, and a packet that would overfill it is dropped.
      double start = link_free_ns > arrived ? link_free_ns : static_cast<double>(arrived);
      double waiting_bytes = ns_per_byte > 0 ? (start - arrived) / ns_per_byte : 0;
      if (waiting_bytes + size > queue_bytes || line.size() >= kMaxHeld) {
        Count(counters.queue_drops);
        spare.push_back(std::move(bytes));
        continue;
      }
      link_free_ns = start + size * ns_per_byte;

      // Lost on the wire: it has taken its time on the link, then vanishes.
      if (shape.loss > 0 && unit(random) < shape.loss) {
        Count(counters.lost);
        spare.push_back(std::move(bytes));
        continue;
      }

      // The delay, with jitter that keeps the order: a packet never overtakes the
      // one before it, as on one path.
      int64_t release = static_cast<int64_t>(link_free_ns) + delay_ns;
      if (jitter_ns > 0) release += static_cast<int64_t>((unit(random) * 2 - 1) * jitter_ns);
      if (release < last_release_ns) release = last_release_ns;
      last_release_ns = release;
      line.push_back(Held{release, std::move(bytes)});
      // Packets that fell due while this batch was read go out first.
      if (line.front().release_ns <= arrived) break;
    }
    if (taken == kBatch) Count(counters.full_reads);
  }
}
