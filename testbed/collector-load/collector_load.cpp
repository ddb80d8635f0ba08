// zendrel-collector-load: sends reports to a collector as the program does, one
// frame per connection, keeping a number of connections open at once, and prints
// what it measured: reports answered ".", the rate, and the time from connecting to
// the answer (median and 99th percentile).
//   zendrel-collector-load --port PORT [--address 127.0.0.1] [--connections N]
//                          [--reports N] [--seconds S] [--sources N] [--first N] [--rate R] [--hold MS]
// Only loopback addresses (127.0.0.0/8) are targets. It stops after --reports
// reports (100000) or --seconds (30), whichever comes first; every connection
// waits 15 s at most, as the program does. Connections come from --sources
// loopback addresses (127.0.1.1 on, 100 of them), as many machines' would, so that
// the collector's per-address limit is met as it would be by real clients. Report
// numbers start at --first (0): two loads into one store pick ranges apart, and
// each report has a machine id and nonce of its own. Without --rate, each
// connection that ends makes room for the next at once (as many as the collector
// takes); with --rate R, reports start R times a second on a fixed schedule, at
// most --connections at once, and a report's time counts from when it was due, so
// that a collector falling behind shows in the figures rather than slowing the load.
// With --hold MS each connection waits MS once made before its frame goes, as a
// client on a slow line would, so that about R x MS connections are open at once;
// a report's time then counts from when its frame was due to go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "wire/report_frame_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  int connections = 1000;
  long reports = 100000;
  double seconds = 30;
  int sources = 100;
  long first = 0;
  double rate = 0;  // reports a second; 0: as fast as answers come
  double holdMs = 0;  // from connecting to sending the frame
};

struct Flight {
  int fd = -1;
  Clock::time_point started;  // when the frame was due to go
  bool sent = false;
  std::uint64_t number = 0;  // the report's
};

constexpr double kAnswerWaitSeconds = 15;

// A start report of machine n with nonce n, as the program lays it out.
std::vector<std::uint8_t> Frame(std::uint64_t n) {
  ReportFrameHeader header{};
  for (std::size_t i = 0; i < kFrameNonceBytes; ++i) header.nonce[i] = static_cast<std::uint8_t>(n >> (8 * i));
  for (std::size_t i = 0; i < kFrameMachineIdBytes; ++i)
    header.machineId[i] = static_cast<std::uint8_t>(i < 8 ? n >> (8 * i) : 0x4C);
  for (std::size_t i = 0; i < 20; ++i) header.torrentId[i] = static_cast<std::uint8_t>(0xA0 + i);
  header.locale = 0x0409;
  header.kind = static_cast<std::uint32_t>(ReportKind::Start);
  header.projectName = "Load";
  return LayOutReportFrame(header, nullptr, 0);
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--address") o->address = value;
    else if (option == "--port") o->port = std::atoi(value);
    else if (option == "--connections") o->connections = std::atoi(value);
    else if (option == "--reports") o->reports = std::atol(value);
    else if (option == "--seconds") o->seconds = std::atof(value);
    else if (option == "--sources") o->sources = std::atoi(value);
    else if (option == "--first") o->first = std::atol(value);
    else if (option == "--rate") o->rate = std::atof(value);
    else if (option == "--hold") o->holdMs = std::atof(value);
    else return false;
  }
  return argc % 2 == 1 && o->port > 0 && o->port < 65536 && o->connections > 0 && o->connections <= 20000 &&
         o->reports > 0 && o->seconds > 0 && o->seconds <= 600 && o->sources > 0 && o->sources <= 250 && o->first >= 0 &&
         o->rate >= 0 && o->rate <= 1e6 && o->holdMs >= 0 && o->holdMs <= 10000;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (!Parse(argc, argv, &o) || inet_pton(AF_INET, o.address.c_str(), &target.sin_addr) != 1) {
    std::fprintf(stderr,
                 "usage: zendrel-collector-load --port PORT [--address 127.0.0.1] [--connections N (1000)]\n"
                 "       [--reports N (100000)] [--seconds S (30, at most 600)] [--sources N (100, at most 250)]\n"
                 "       [--first N (0)] [--rate R (reports a second; 0: as fast as answered)]\n"
                 "       [--hold MS (0; from connecting to sending the frame)]\n");
    return 2;
  }
  if ((ntohl(target.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "zendrel-collector-load: %s is not a loopback address; only loopback is a target\n",
                 o.address.c_str());
    return 2;
  }
  target.sin_port = htons(static_cast<std::uint16_t>(o.port));
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Flight> flights(static_cast<std::size_t>(o.connections));
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(std::min<long>(o.reports, 10000000)));
  long started = 0, answered = 0, refused = 0;
  std::size_t inFlight = 0, mostInFlight = 0;  // connections open
  Clock::time_point begin = Clock::now();
  Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));

  // With a rate, report k is due at begin + k / rate.
  auto due = [&](long k) {
    return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / o.rate));
  };
  std::vector<std::size_t> idle;  // free slots, with a rate
  const auto hold = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(o.holdMs));
  struct Held {
    std::size_t slot;
    std::uint64_t number;  // the report, which its slot may have left meanwhile
    Clock::time_point due;
  };
  std::deque<Held> holding;  // in the order they are due
  // The frame goes; the poller then waits for the answer, or first for the
  // connection where it was not made yet.
  auto sendFrame = [&](std::size_t slot, int operation) {
    Flight& f = flights[slot];
    std::vector<std::uint8_t> frame = Frame(f.number);
    ssize_t sent = send(f.fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    f.sent = sent == static_cast<ssize_t>(frame.size());
    if (!f.sent && (sent >= 0 || errno != EAGAIN)) {  // a part of the frame, or an error: the poller ends it
      shutdown(f.fd, SHUT_RDWR);
      f.sent = true;
    }
    epoll_event e{};
    e.events = (f.sent ? 0u : static_cast<std::uint32_t>(EPOLLOUT)) | EPOLLIN | EPOLLRDHUP;
    e.data.u64 = slot;
    epoll_ctl(poller, operation, f.fd, &e);
  };
  auto launch = [&](std::size_t slot) {
    Flight& f = flights[slot];
    f.fd = -1;
    if (started >= o.reports || Clock::now() >= end) return;
    if (o.rate > 0 && due(started) > Clock::now()) {
      idle.push_back(slot);
      return;
    }
    Clock::time_point from = o.rate > 0 ? due(started) : Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | static_cast<std::uint32_t>(1 + started % o.sources));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The port is picked at connect, against the one target: a bind that picks it
    // searches the whole range for a port free towards every address, which costs
    // the loader more than the collector spends on the report.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
      close(fd);
      ++refused;
      ++started;
      return;
    }
    ++started;
    mostInFlight = std::max(mostInFlight, ++inFlight);
    f = {fd, from + hold, false, static_cast<std::uint64_t>(started - 1 + o.first)};
    // On loopback the connection is usually made by the time connect returns: the
    // frame goes at once, as the program sends it once connected.
    if (o.holdMs == 0) return sendFrame(slot, EPOLL_CTL_ADD);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = slot;
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
    holding.push_back({slot, f.number, f.started});
  };
  auto finish = [&](std::size_t slot, bool ok) {
    Flight& f = flights[slot];
    if (ok) {
      ++answered;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f.started).count());
    } else {
      ++refused;
    }
    close(f.fd);
    --inFlight;
    launch(slot);
  };

  for (std::size_t slot = 0; slot < flights.size(); ++slot) launch(slot);
  std::vector<epoll_event> events(1024);
  Clock::time_point lastSweep = Clock::now();
  for (;;) {
    // Reports that have come due take the free slots.
    while (o.rate > 0 && !idle.empty() && started < o.reports && Clock::now() < end && due(started) <= Clock::now()) {
      std::size_t slot = idle.back();
      idle.pop_back();
      launch(slot);
    }
    bool waiting = o.rate > 0 && started < o.reports && Clock::now() < end;
    if (inFlight == 0 && !waiting) break;
    // Held connections whose time has come send their frames (unless they ended meanwhile).
    for (Clock::time_point now = Clock::now(); !holding.empty() && holding.front().due <= now; holding.pop_front()) {
      Flight& f = flights[holding.front().slot];
      if (f.fd >= 0 && f.number == holding.front().number && !f.sent) sendFrame(holding.front().slot, EPOLL_CTL_MOD);
    }
    int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), o.rate > 0 || o.holdMs > 0 ? 1 : 100);
    for (int i = 0; i < n; ++i) {
      std::size_t slot = events[i].data.u64;
      Flight& f = flights[slot];
      if (f.fd < 0) continue;
      if (!f.sent && (events[i].events & EPOLLOUT)) {
        sendFrame(slot, EPOLL_CTL_MOD);
        continue;
      }
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        char byte = 0;
        ssize_t got = recv(f.fd, &byte, 1, 0);
        if (got < 0 && errno == EAGAIN) continue;
        finish(slot, got == 1 && byte == '.');
      }
    }
    // Connections that waited longer than the program would are given up.
    Clock::time_point now = Clock::now();
    if (now - lastSweep > std::chrono::milliseconds(200)) {
      lastSweep = now;
      for (std::size_t slot = 0; slot < flights.size(); ++slot)
        if (flights[slot].fd >= 0 &&
            std::chrono::duration<double>(now - flights[slot].started).count() > kAnswerWaitSeconds)
          finish(slot, false);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("reports %ld answered %ld unanswered %ld seconds %.2f rate %.0f/s p50 %.1f ms p99 %.1f ms open at "
              "most %zu\n",
              started, answered, refused, seconds, static_cast<double>(answered) / seconds, Percentile(latencies, 0.5),
              Percentile(latencies, 0.99), mostInFlight);
  close(poller);
  return 0;
}
