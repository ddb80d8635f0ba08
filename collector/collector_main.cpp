// zendrel-collector: a report server for makers and for tests. It reads one report
// frame per connection, answers "." for a well-formed frame and writes each report
// as one line of JSON; with --db it also keeps every report in a store (a SQLite
// file or a postgresql:// database) and answers only once the report is committed.
//   zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]
//                     [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]
//                     [--max-bytes N] [--read-timeout SECONDS] [--header-timeout SECONDS]
//                     [--max-per-address N] [--max-connections N] [--code-page N]
//                     [--metrics ADDR:PORT] [--keep-addresses full|short|none] [--keep-days N]
// The fault options make every listener on that port misbehave as a broken server
// would: keep the connection without answering, answer "x" instead of ".", or
// close each connection as soon as it is accepted. Malformed, truncated, oversized
// and slow frames are closed without an answer and without a line. Hostile clients
// cost little: a connection holds only the bytes it has sent (never more than one
// frame), one address holds at most --max-per-address connections at a time (16;
// more are closed as soon as they are accepted), a connection whose 8-byte header
// has not come within --header-timeout (3 s) is closed, a full table
// (--max-connections, by default what the descriptors allow) makes room by closing
// its oldest connection that has not sent a whole frame, and when the process runs
// out of file descriptors it stops accepting until a connection has closed.
// This loop only accepts, reads and answers. Whole frames go to the writer thread
// (report_writer.h), which commits what has gathered in one transaction and writes
// the JSON lines; a report is answered only after both, and one the writer could
// not keep, or did not keep within kStoreWaitSeconds, is closed unanswered, so that
// the program sends it on to its next endpoint. Names and texts that are not UTF-8
// are read in --code-page (1252), the one the maker packs the program with. It
// prints "listening on ..." to standard error once every address is bound (port 0
// shows the port it got), and runs until SIGTERM or SIGINT.
// Of a client's address only its network is kept (IPv4 /24, IPv6 /48, no port),
// in the store, the JSON lines and the messages alike, unless --keep-addresses says
// full or none; --keep-days N deletes reports older than N days from the store in
// the writer's spare time (report_writer.h). --metrics ADDR:PORT serves /metrics,
// /healthz and /readyz (metrics_server.h); it prints "metrics on ADDR:PORT" first.
//   zendrel-collector summary --db FILE|URL [--json] [--html FILE] [--code-page N]
// prints what the stored reports tell per project (collector/summary_main.cpp).
//   zendrel-collector forget --machine-id HEX --db FILE|URL
// deletes every report of one machine (collector/forget_main.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/collector_metrics.h"
#include "collector/collector_options.h"
#include "collector/forget_main.h"
#include "collector/frame_reader.h"
#include "collector/metrics_server.h"
#include "collector/frame_check.h"
#include "collector/report_json.h"
#include "collector/report_store.h"
#include "collector/report_writer.h"
#include "collector/summary_main.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Listener {
  int fd;
  std::string address;  // ADDR:PORT as bound
  Fault fault;
};

enum class Stage {
  Reading,  // the frame is coming in
  Storing,  // the frame is in; the writer has it
  Holding,  // answered as its listener's fault says; waiting for the client to leave
};

struct Connection {
  int fd;
  std::size_t listener;
  std::uint32_t address;  // the client's IPv4 address, for the per-address limit
  std::string peer;  // as kept (--keep-addresses)
  FrameInProgress frame;
  Stage stage;
  std::uint64_t id;  // its key in the table, the poller's and the writer's name for it
  Clock::time_point accepted;
  Clock::time_point deadline;        // for the whole frame, then for the writer, then for holding
  Clock::time_point headerDeadline;  // for the frame's first 8 bytes
  bool watched = false;              // in the poller
  int kind = kOtherKindLabel;        // its metrics label once the frame is in (KindLabel)
};

// A connection that got its frame but no answer is let go after this long at most.
constexpr double kHoldSeconds = 60.0;
// How long a whole frame may wait for the writer: well inside the program's own
// 15 s wait for an answer, so that it is told "no" in time to try its next endpoint.
constexpr double kStoreWaitSeconds = 10.0;
// Out of descriptors, accepting is tried again after this long even when none of
// our own connections has closed (another process may have freed some).
constexpr double kAcceptPauseSeconds = 1.0;
// Descriptors kept for the process's own use (listeners, the store, the output).
constexpr rlim_t kReservedDescriptors = 64;

std::vector<Listener> listeners;
// The connection table by id, the number of open connections in it and per address.
std::unordered_map<std::uint64_t, Connection> connections;
std::size_t openConnections = 0;
std::unordered_map<std::uint32_t, std::size_t> connectionsByAddress;
std::uint64_t lastId = 0;
// One poller for the listeners, the connections and the writer's wake-up; the ids
// below kFirstConnectionId name the listeners and the writer.
int poller = -1;
constexpr std::uint64_t kWriterId = 0;
constexpr std::uint64_t kFirstConnectionId = 1u << 20;

// Asks the poller for `events` on fd (0: none for now), added or changed.
void Watch(int fd, std::uint64_t id, std::uint32_t events, bool added) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = id;
  epoll_ctl(poller, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
}

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "zendrel-collector: %s\n"
               "usage: zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]\n"
               "       [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]\n"
               "       [--max-bytes N] [--read-timeout SECONDS] [--header-timeout SECONDS]\n"
               "       [--max-per-address N] [--max-connections N] [--code-page N]\n"
               "       [--metrics ADDR:PORT] [--keep-addresses full|short|none] [--keep-days N]\n"
               "       zendrel-collector summary --db FILE|URL [--json] [--html FILE] [--code-page N]\n"
               "       zendrel-collector forget --machine-id HEX --db FILE|URL\n",
               why);
  return 2;
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Binds and listens on ADDR:PORT; on failure returns -1 with the reason.
int OpenListener(const std::string& where, std::string* bound, std::string* why) {
  std::size_t colon = where.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::uint16_t port;
  if (colon == std::string::npos || !ParsePort(where.c_str() + colon + 1, &port) ||
      inet_pton(AF_INET, where.substr(0, colon).c_str(), &a.sin_addr) != 1) {
    *why = "not an IPv4 ADDR:PORT";
    return -1;
  }
  a.sin_port = htons(port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A deep queue: a burst of connections waits there rather than being refused.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *bound = AddressText(a);
  return fd;
}

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double WallTime() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

void Drop(Connection& c, const char* why) {
  if (c.fd < 0) return;
  if (why)
    std::fprintf(stderr, "zendrel-collector: closed %s without answer: %s\n",
                 c.peer.empty() ? "a client" : c.peer.c_str(), why);
  close(c.fd);
  c.fd = -1;
  --openConnections;
  metrics.connectionsOpen.store(static_cast<std::int64_t>(openConnections), std::memory_order_relaxed);
  auto from = connectionsByAddress.find(c.address);
  if (--from->second == 0) connectionsByAddress.erase(from);
}

// The whole frame is in: check it and hand it to the writer.
void FinishFrame(Connection& c, const Listener& listener) {
  c.kind = KindLabel(c.frame.bytes);
  metrics.received[c.kind].fetch_add(1, std::memory_order_relaxed);
  std::string fault = FrameFault(c.frame.bytes);
  if (!fault.empty()) {
    CountRefused(c.kind, fault.rfind("implausible", 0) == 0 ? Refusal::Implausible : Refusal::BadFrame);
    return Drop(c, fault.c_str());
  }
  ReceivedFrom from{listener.address, c.peer, listener.fault == Fault::None, WallTime()};
  if (!QueueReport({c.id, {std::move(c.frame.bytes), from}})) {
    CountRefused(c.kind, Refusal::StoreRefused);
    return Drop(c, "the store is too far behind");
  }
  c.stage = Stage::Storing;
  // Out of the poller while the writer has it: what it sends now is not looked at,
  // and a reset (reported whatever is asked for) cannot wake the loop again and again.
  if (c.watched) epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
  c.watched = false;
  c.deadline = After(kStoreWaitSeconds);
}

// The writer has the report, or could not keep it: answer as the listener's fault says.
void Answer(Connection& c, bool written) {
  if (!written) {
    CountRefused(c.kind, Refusal::StoreRefused);
    return Drop(c, "not stored");
  }
  Fault fault = listeners[c.listener].fault;
  if (fault == Fault::None && send(c.fd, ".", 1, MSG_NOSIGNAL) == 1)
    metrics.acknowledged[c.kind].fetch_add(1, std::memory_order_relaxed);
  if (fault == Fault::WrongByte) send(c.fd, "x", 1, MSG_NOSIGNAL);
  if (fault == Fault::NeverAnswer) {
    c.stage = Stage::Holding;
    Watch(c.fd, c.id, EPOLLIN, false);
    c.watched = true;
    c.deadline = After(kHoldSeconds);
    return;
  }
  Drop(c, nullptr);
}

void ReadFromClient(Connection& c, const Settings& s) {
  std::uint8_t buffer[4096];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Drop(c, c.stage == Stage::Holding ? nullptr : "the client left before the whole frame");
  if (c.stage == Stage::Holding) return;  // anything after the frame is not looked at

  std::size_t used;
  std::string why;
  switch (TakeFrameBytes(&c.frame, buffer, static_cast<std::size_t>(n), s.maxBytes, &used, &why)) {
    case FrameStep::NeedMore: return;
    case FrameStep::Refused:
      CountRefused(kOtherKindLabel, Refusal::BadFrame);
      return Drop(c, why.c_str());
    case FrameStep::Complete: return FinishFrame(c, listeners[c.listener]);
  }
}

// The table is full: the oldest connection that has not sent a whole frame makes
// room, so that idle connections held open by a few addresses cannot keep out a
// client that sends its frame at once. False when every connection has its frame.
bool MakeRoom() {
  Connection* oldest = nullptr;
  for (auto& [id, c] : connections)
    if (c.fd >= 0 && c.stage == Stage::Reading && (!oldest || c.accepted < oldest->accepted)) oldest = &c;
  if (!oldest) return false;
  metrics.evictions.fetch_add(1, std::memory_order_relaxed);
  Drop(*oldest, "the connection table is full and this is its oldest unfinished frame");
  return true;
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Accepts what is waiting, a bounded number at a time so that a flood of connections
// does not keep the loop from reading the open ones; false when the process is out of
// descriptors, so that the waiting connection stays queued until one is free.
bool AcceptClients(std::size_t index, const Settings& s) {
  const Listener& listener = listeners[index];
  for (int accepted = 0; accepted < 256; ++accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return !OutOfDescriptors(errno);
    metrics.connectionsAccepted.fetch_add(1, std::memory_order_relaxed);
    std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    auto from = connectionsByAddress.find(address);
    bool addressFull = from != connectionsByAddress.end() && from->second >= s.maxPerAddress;
    if (addressFull && listener.fault != Fault::CloseAtOnce)
      metrics.addressRefusals.fetch_add(1, std::memory_order_relaxed);
    if (listener.fault == Fault::CloseAtOnce || addressFull || (openConnections >= s.maxConnections && !MakeRoom())) {
      close(fd);
      continue;
    }
    ++openConnections;
    metrics.connectionsOpen.store(static_cast<std::int64_t>(openConnections), std::memory_order_relaxed);
    ++connectionsByAddress[address];
    Clock::time_point now = Clock::now();
    std::uint64_t id = kFirstConnectionId + ++lastId;
    std::string kept = KeptAddress(reinterpret_cast<const sockaddr*>(&peer), s.keepAddresses);
    Connection& c = connections.emplace(id, Connection{fd, index, address, std::move(kept), {}, Stage::Reading, id,
                                                       now, After(s.readTimeout), After(s.headerTimeout)})
                        .first->second;
    // A client sends its frame as soon as it is connected, so it has usually arrived
    // by now: read it at once, and poll only for what has not.
    ReadFromClient(c, s);
    if (c.fd >= 0 && c.stage == Stage::Reading) {
      Watch(fd, id, EPOLLIN, false);
      c.watched = true;
    }
  }
  return true;
}

// Raises the descriptor limit as far as allowed; returns the limit.
rlim_t RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// The writer is done with these reports: answer each connection still waiting.
void AnswerWritten() {
  std::vector<WrittenReport> done = TakeWrittenReports();
  if (done.empty()) return;
  for (const WrittenReport& w : done) {
    auto waiting = connections.find(w.ticket);
    if (waiting != connections.end() && waiting->second.fd >= 0 && waiting->second.stage == Stage::Storing)
      Answer(waiting->second, w.written);  // else it gave up waiting
  }
}

void CheckDeadlines(Connection& c, Clock::time_point now) {
  if (c.fd < 0) return;
  if (now > c.deadline) {
    if (c.stage == Stage::Storing || (c.stage == Stage::Reading && !c.frame.bytes.empty()))
      CountRefused(c.kind, Refusal::Deadline);
    Drop(c, c.stage == Stage::Reading   ? "read time-out"
            : c.stage == Stage::Storing ? "the store did not keep it in time"
                                        : nullptr);
  } else if (c.stage == Stage::Reading && c.frame.expected == 0 && now > c.headerDeadline) {
    Drop(c, "no frame header in time");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "summary") == 0) return SummaryMain(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "forget") == 0) return ForgetMain(argc - 1, argv + 1);
  Settings s;
  std::string why;
  if (!ParseSettings(argc, argv, &s, &why)) return Usage(why.c_str());
  if (s.keepDays > 0 && s.db.empty()) return Usage("--keep-days needs a store (--db)");

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  rlim_t descriptors = RaiseOpenFileLimit();
  if (s.maxConnections == 0)
    s.maxConnections = static_cast<std::uint32_t>(std::min<rlim_t>(
        kMostConnections, descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : kReservedDescriptors));

  int out = STDOUT_FILENO;
  if (!s.out.empty() && (out = open(s.out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0) {
    std::fprintf(stderr, "zendrel-collector: cannot open %s: %s\n", s.out.c_str(), std::strerror(errno));
    return 1;
  }

  if (AddressHasPassword(s.db))
    std::fprintf(stderr, "zendrel-collector: warning: the --db address carries a password, which every user of this "
                         "machine can read in the process list; PGPASSWORD or ~/.pgpass keep it out of sight\n");
  if (!s.db.empty() && !OpenReportStore(s.db, &why)) {
    std::fprintf(stderr, "zendrel-collector: cannot open the report store %s: %s\n", ShownAddress(s.db).c_str(),
                 why.c_str());
    return 1;
  }

  std::string boundList;
  for (const std::string& where : s.listen) {
    std::string bound;
    int fd = OpenListener(where, &bound, &why);
    if (fd < 0) {
      std::fprintf(stderr, "zendrel-collector: cannot listen on %s: %s\n", where.c_str(), why.c_str());
      return 1;
    }
    std::uint16_t port = static_cast<std::uint16_t>(std::atoi(bound.c_str() + bound.rfind(':') + 1));
    auto fault = s.faults.find(port);
    listeners.push_back({fd, bound, fault == s.faults.end() ? Fault::None : fault->second});
    boundList += " " + bound;
  }
  int written = StartReportWriter(out, s.keepDays, &why);
  if (written < 0) {
    std::fprintf(stderr, "zendrel-collector: cannot start the writer: %s\n", why.c_str());
    return 1;
  }
  metrics.loopBeat.store(SteadyMilliseconds(), std::memory_order_relaxed);
  if (!s.metrics.empty()) {
    std::string bound;
    if (!StartMetricsServer(s.metrics, &bound, &why)) {
      std::fprintf(stderr, "zendrel-collector: cannot serve metrics on %s: %s\n", s.metrics.c_str(), why.c_str());
      StopReportWriter();
      return 1;
    }
    std::fprintf(stderr, "zendrel-collector: metrics on %s\n", bound.c_str());
  }
  std::fprintf(stderr, "zendrel-collector: listening on%s\n", boundList.c_str());
  std::fflush(stderr);

  poller = epoll_create1(EPOLL_CLOEXEC);
  Watch(written, kWriterId, EPOLLIN, false);
  for (std::size_t i = 0; i < listeners.size(); ++i) Watch(listeners[i].fd, 1 + i, EPOLLIN, false);

  // While out of descriptors the listeners are left out of the poll: their queued
  // connections would wake it at once, again and again, with nothing to accept them.
  bool acceptPaused = false;
  bool shortageTold = false;
  std::size_t connectionsAtPause = 0;
  Clock::time_point pausedUntil;
  Clock::time_point nextSweep = Clock::now();
  std::vector<epoll_event> events(1024);
  while (!stopRequested) {
    if (acceptPaused && (openConnections < connectionsAtPause || Clock::now() >= pausedUntil)) {
      acceptPaused = false;
      for (std::size_t i = 0; i < listeners.size(); ++i) Watch(listeners[i].fd, 1 + i, EPOLLIN, true);
    }
    int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
    metrics.loopBeat.store(SteadyMilliseconds(), std::memory_order_relaxed);
    for (int e = 0; e < ready; ++e) {
      std::uint64_t id = events[e].data.u64;
      if (id == kWriterId) {
        AnswerWritten();
      } else if (id < kFirstConnectionId) {
        std::size_t i = static_cast<std::size_t>(id - 1);
        if (AcceptClients(i, s)) {
          shortageTold = false;
          continue;
        }
        if (!shortageTold)
          std::fprintf(stderr, "zendrel-collector: out of file descriptors; accepting again once a connection closes\n");
        shortageTold = true;
        acceptPaused = true;
        connectionsAtPause = openConnections;
        pausedUntil = After(kAcceptPauseSeconds);
        for (std::size_t l = 0; l < listeners.size(); ++l) Watch(listeners[l].fd, 1 + l, 0, true);
      } else {
        auto found = connections.find(id);
        if (found != connections.end() && found->second.fd >= 0 && found->second.stage != Stage::Storing)
          ReadFromClient(found->second, s);
      }
    }
    // Deadlines are looked at a few times a second, and closed connections leave the table.
    Clock::time_point now = Clock::now();
    if (now < nextSweep) continue;
    nextSweep = now + std::chrono::milliseconds(50);
    for (auto& [id, c] : connections) CheckDeadlines(c, now);
    for (auto at = connections.begin(); at != connections.end();) at = at->second.fd < 0 ? connections.erase(at) : std::next(at);
  }
  StopMetricsServer();
  for (auto& [id, c] : connections) Drop(c, nullptr);
  close(poller);
  for (Listener& l : listeners) close(l.fd);
  StopReportWriter();
  if (out != STDOUT_FILENO) close(out);
  CloseReportStore();
  return 0;
}
