// zendrel-link: joins two network namespaces through a pair of TUN devices and
// forwards the packets between them in user space, each direction with its own
// delay, jitter, rate limit, random loss and drop-tail queue. Made for the bench
// and its tests, which build a small internet of namespaces on one machine.
//
//   zendrel-link --ns-a NS --ns-b NS --addr-a IP --addr-b IP [--dev-a NAME] [--dev-b NAME]
//                [--route-a PREFIX]... [--route-b PREFIX]... [--mtu N]
//                [--both SHAPE] [--a-to-b SHAPE] [--b-to-a SHAPE] [--seed N] [--duration S]
//   SHAPE: delay=40ms,jitter=2ms,rate=20mbit,loss=0.1%,queue=256k (any of them)
//
// It prints "ready" once both devices are up, and a report per direction on SIGUSR1
// (what happened since the last one) and when it stops (SIGINT, SIGTERM, its
// parent's end or --duration; the whole run): the counts, and whether the emulator
// itself held the packets back, so that a slow figure is not blamed on the emulated
// link when it was the emulator.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "testbed/link/link_direction.h"
#include "testbed/link/link_shape.h"
#include "testbed/link/tun_device.h"

namespace {

struct Options {
  TunEnd a{"", "zlink-a", "", "", {}, 1500};
  TunEnd b{"", "zlink-b", "", "", {}, 1500};
  LinkShape a_to_b;
  LinkShape b_to_a;
  uint64_t seed = 0;
  double duration_s = 0;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "zendrel-link: %s\n"
               "usage: zendrel-link --ns-a NS --ns-b NS --addr-a IP --addr-b IP [--dev-a NAME] [--dev-b NAME]\n"
               "       [--route-a PREFIX]... [--route-b PREFIX]... [--mtu N] [--both SHAPE]\n"
               "       [--a-to-b SHAPE] [--b-to-a SHAPE] [--seed N] [--duration SECONDS]\n"
               "SHAPE: delay=40ms,jitter=2ms,rate=20mbit,loss=0.1%%,queue=256k\n",
               why);
  return 2;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::random_device entropy;
  options.seed = (static_cast<uint64_t>(entropy()) << 32) | entropy();
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) {
      error = "missing value after " + flag;
      return false;
    }
    std::string value = argv[++i];
    std::optional<std::string> shape_error;
    if (flag == "--ns-a") options.a.ns = value;
    else if (flag == "--ns-b") options.b.ns = value;
    else if (flag == "--dev-a") options.a.device = value;
    else if (flag == "--dev-b") options.b.device = value;
    else if (flag == "--addr-a") options.a.address = value;
    else if (flag == "--addr-b") options.b.address = value;
    else if (flag == "--route-a") options.a.routes.push_back(value);
    else if (flag == "--route-b") options.b.routes.push_back(value);
    else if (flag == "--mtu") options.a.mtu = options.b.mtu = std::atoi(value.c_str());
    else if (flag == "--seed") options.seed = std::strtoull(value.c_str(), nullptr, 10);
    else if (flag == "--duration") options.duration_s = std::atof(value.c_str());
    else if (flag == "--a-to-b") shape_error = ParseLinkShape(value, options.a_to_b);
    else if (flag == "--b-to-a") shape_error = ParseLinkShape(value, options.b_to_a);
    else if (flag == "--both") {
      shape_error = ParseLinkShape(value, options.a_to_b);
      if (!shape_error) shape_error = ParseLinkShape(value, options.b_to_a);
    } else {
      error = "unknown option " + flag;
      return false;
    }
    if (shape_error) {
      error = flag + ": " + *shape_error;
      return false;
    }
  }
  if (options.a.address.empty() || options.b.address.empty()) {
    error = "--addr-a and --addr-b are needed";
    return false;
  }
  if (options.a.mtu < 576 || options.a.mtu > 65000) {
    error = "--mtu out of range";
    return false;
  }
  options.a.peer = options.b.address;
  options.b.peer = options.a.address;
  return true;
}

// The counters of one direction at one moment.
struct Snapshot {
  uint64_t packets_in, bytes_in, lost, queue_drops, packets_out, bytes_out, write_errors, late, full_reads,
      batches, input_drops;
};

Snapshot Take(const DirectionCounters& c, uint64_t input_drops) {
  auto get = [](const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); };
  return Snapshot{get(c.packets_in), get(c.bytes_in),     get(c.lost),       get(c.queue_drops),
                  get(c.packets_out), get(c.bytes_out),   get(c.write_errors), get(c.late),
                  get(c.full_reads),  get(c.batches),     input_drops};
}

// Prints what one direction did since the previous report (or the start), and
// whether the emulator itself held packets back meanwhile.
void Report(const char* name, const LinkShape& shape, const Snapshot& now, const Snapshot& before,
            double seconds, double max_late_ms) {
  auto d = [](uint64_t a, uint64_t b) { return static_cast<unsigned long long>(a - b); };
  double mbit = seconds > 0 ? (now.bytes_out - before.bytes_out) * 8 / seconds / 1e6 : 0;
  std::printf("%s shape: %s\n", name, DescribeLinkShape(shape).c_str());
  std::printf("%s seconds=%.3f packets_in=%llu bytes_in=%llu lost=%llu queue_drops=%llu packets_out=%llu "
              "bytes_out=%llu write_errors=%llu late=%llu max_late_ms=%.3f input_drops=%llu full_reads=%llu "
              "batches=%llu mean_mbit=%.3f\n",
              name, seconds, d(now.packets_in, before.packets_in), d(now.bytes_in, before.bytes_in),
              d(now.lost, before.lost), d(now.queue_drops, before.queue_drops),
              d(now.packets_out, before.packets_out), d(now.bytes_out, before.bytes_out),
              d(now.write_errors, before.write_errors), d(now.late, before.late), max_late_ms,
              d(now.input_drops, before.input_drops), d(now.full_reads, before.full_reads),
              d(now.batches, before.batches), mbit);
  // The emulator held packets back when it wrote them late, or when the kernel had
  // to drop them before it read them. On a busy machine a thread is sometimes not
  // run for a few milliseconds: up to one packet in a hundred late and one in ten
  // thousand dropped is that noise, and its cost stays below the shapes' own loss.
  uint64_t late = now.late - before.late;
  uint64_t out = now.packets_out - before.packets_out;
  uint64_t drops = now.input_drops - before.input_drops;
  uint64_t errors = now.write_errors - before.write_errors;
  bool held = late >= 20 && late * 100 > out;
  bool dropped = drops * 10000 > now.packets_in - before.packets_in;
  if (held || dropped || errors > 0) {
    std::printf("%s verdict=bottleneck: the emulator was the bottleneck (%llu of %llu packets more than 1 ms "
                "late, %llu dropped before it read them, %llu not written)\n",
                name, (unsigned long long)late, (unsigned long long)out, (unsigned long long)drops,
                (unsigned long long)errors);
  } else {
    std::printf("%s verdict=kept-up: the emulator kept up\n", name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) return Usage(error.c_str());

  // Stop with the process that started us, so that no link outlives its bench.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TunDevice a, b;
  error = OpenTunEnd(options.a, a);
  if (error.empty()) error = OpenTunEnd(options.b, b);
  if (!error.empty()) {
    std::fprintf(stderr, "zendrel-link: %s\n", error.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  DirectionCounters a_to_b, b_to_a;
  std::thread forward([&] { RunDirection(a.fd, b.fd, options.a_to_b, options.seed, stop, a_to_b); });
  std::thread backward([&] { RunDirection(b.fd, a.fd, options.b_to_a, options.seed ^ 0x9e3779b97f4a7c15ULL, stop, b_to_a); });
  std::printf("ready\n");
  std::fflush(stdout);

  // Packets bound from A to B enter A's device; the kernel drops them there when
  // the emulator does not read them in time.
  uint64_t a_drops_base = TransmitDrops(a, options.a.device);
  uint64_t b_drops_base = TransmitDrops(b, options.b.device);
  Snapshot forward_before = Take(a_to_b, 0), backward_before = Take(b_to_a, 0);
  int64_t started = MonotonicNs(), reported = started;
  // SIGUSR1 asks for a report of what happened since the previous one; the end
  // brings the last. Each report ends with a line "end".
  for (;;) {
    int received = 0;
    if (options.duration_s > 0) {
      double left = options.duration_s - (MonotonicNs() - started) / 1e9;
      if (left < 0) left = 0;
      timespec timeout{static_cast<time_t>(left), static_cast<long>((left - static_cast<time_t>(left)) * 1e9)};
      received = sigtimedwait(&signals, nullptr, &timeout);
      if (received < 0 && errno == EINTR) continue;
    } else {
      sigwait(&signals, &received);
    }
    if (received != SIGUSR1) break;
    int64_t now = MonotonicNs();
    Snapshot forward_now = Take(a_to_b, TransmitDrops(a, options.a.device) - a_drops_base);
    Snapshot backward_now = Take(b_to_a, TransmitDrops(b, options.b.device) - b_drops_base);
    Report("a>b", options.a_to_b, forward_now, forward_before, (now - reported) / 1e9,
           a_to_b.max_late_ns.exchange(0) / 1e6);
    Report("b>a", options.b_to_a, backward_now, backward_before, (now - reported) / 1e9,
           b_to_a.max_late_ns.exchange(0) / 1e6);
    std::printf("end\n");
    std::fflush(stdout);
    forward_before = forward_now;
    backward_before = backward_now;
    reported = now;
  }
  stop = true;
  forward.join();
  backward.join();

  // The last report covers the whole run.
  Snapshot none{};
  double seconds = (MonotonicNs() - started) / 1e9;
  Report("a>b", options.a_to_b, Take(a_to_b, TransmitDrops(a, options.a.device) - a_drops_base), none, seconds,
         a_to_b.max_late_ns / 1e6);
  Report("b>a", options.b_to_a, Take(b_to_a, TransmitDrops(b, options.b.device) - b_drops_base), none, seconds,
         b_to_a.max_late_ns / 1e6);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}
