// zendrel-collector: a report server for makers and for tests. It reads one report
// frame per connection, answers "." for a well-formed frame and writes each report
// as one line of JSON; with --db it also keeps every report in a store (a SQLite
// file or a postgresql:// database) and answers only once the report is committed.
//   zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]
//                     [--max-bytes N] [--read-timeout SECONDS] [--header-timeout SECONDS]
//                     [--max-per-address N] [--max-connections N] [--code-page N]
//                     [--metrics ADDR:PORT] [--keep-addresses full|short|none] [--keep-days N]
// Malformed, truncated, oversized and slow frames are closed without an answer and
// without a line. Hostile clients cost little: a connection holds only the bytes it
// has sent (never more than one frame), and the connection table
// (connection_table.h) holds at most --max-per-address connections of one address
// at a time (16; more are closed as soon as they are accepted), closes a connection
// whose 8-byte header has not come within --header-timeout (3 s) or whose frame has
// not within --read-timeout (20 s), and when full (--max-connections, by default
// what the descriptors allow) makes room by closing its oldest connection that has
// not sent a whole frame; when the process runs out of file descriptors it stops
// accepting until a connection has closed.
// This loop only accepts, reads and answers. Whole frames go to the writer thread
// (report_writer.h), which commits what has gathered in one transaction and writes
// the JSON lines; a report is answered only after both, and one the writer could
// not keep, or did not keep within 10 s (ConnectionLimits), is closed unanswered,
// so that the program sends it on to its next endpoint. Names and texts that are
// not UTF-8 are read in --code-page (1252), the one the maker packs the program
// with. It prints "listening on ..." to standard error once every address is bound
// (port 0 shows the port it got), and runs until SIGTERM or SIGINT.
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
#include "collector/connection_table.h"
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
};

// A connection's socket and what has come on it; its limits and deadlines are in
// the connection table, under the same id.
struct Client {
  int fd;  // -1 once closed; then it leaves `clients` at the next sweep
  std::size_t listener;
  std::string peer;  // as kept (--keep-addresses)
  FrameInProgress frame;
  std::uint64_t id;  // its key in the table, the poller's and the writer's name for it
  bool watched = false;        // in the poller
  int kind = kOtherKindLabel;  // its metrics label once the frame is in (KindLabel)
};

// Out of descriptors, accepting is tried again after this long even when none of
// our own connections has closed (another process may have freed some).
constexpr double kAcceptPauseSeconds = 1.0;
// Descriptors kept for the process's own use (listeners, the store, the output).
constexpr rlim_t kReservedDescriptors = 64;

std::vector<Listener> listeners;
// One poller for the listeners, the connections and the writer's wake-up; the ids
// up to kLastListenerId name the listeners and the writer.
int poller = -1;
constexpr std::uint64_t kWriterId = 0;
constexpr std::uint64_t kLastListenerId = 1u << 20;
// The open connections' limits and deadlines, and their sockets by the same id.
ConnectionTable table{{}, {}, {}, kLastListenerId};
std::unordered_map<std::uint64_t, Client> clients;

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

// The connection table's clock.
double SteadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double WallTime() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

void CountOpenConnections() {
  metrics.connectionsOpen.store(static_cast<std::int64_t>(table.entries.size()), std::memory_order_relaxed);
}

bool Storing(const Client& c) {
  const TableEntry* entry = FindConnection(table, c.id);
  return entry && entry->stage == Stage::Storing;
}

void Drop(Client& c, const char* why) {
  if (c.fd < 0) return;
  if (why)
    std::fprintf(stderr, "zendrel-collector: closed %s without answer: %s\n",
                 c.peer.empty() ? "a client" : c.peer.c_str(), why);
  close(c.fd);
  c.fd = -1;
  RemoveConnection(&table, c.id);
  CountOpenConnections();
}

// The whole frame is in: check it and hand it to the writer.
void FinishFrame(Client& c, const Listener& listener) {
  c.kind = KindLabel(c.frame.bytes);
  metrics.received[c.kind].fetch_add(1, std::memory_order_relaxed);
  std::string fault = FrameFault(c.frame.bytes);
  if (!fault.empty()) {
    CountRefused(c.kind, fault.rfind("implausible", 0) == 0 ? Refusal::Implausible : Refusal::BadFrame);
    return Drop(c, fault.c_str());
  }
  ReceivedFrom from{listener.address, c.peer, true, WallTime()};
  if (!QueueReport({c.id, {std::move(c.frame.bytes), from}})) {
    CountRefused(c.kind, Refusal::StoreRefused);
    return Drop(c, "the store is too far behind");
  }
  FrameArrived(&table, c.id, SteadySeconds());
  // Out of the poller while the writer has it: what it sends now is not looked at,
  // and a reset (reported whatever is asked for) cannot wake the loop again and again.
  if (c.watched) epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
  c.watched = false;
}

// The writer has the report, or could not keep it: answer, and close.
void Answer(Client& c, bool written) {
  if (!written) {
    CountRefused(c.kind, Refusal::StoreRefused);
    return Drop(c, "not stored");
  }
  if (send(c.fd, ".", 1, MSG_NOSIGNAL) == 1) metrics.acknowledged[c.kind].fetch_add(1, std::memory_order_relaxed);
  Drop(c, nullptr);
}

void ReadFromClient(Client& c, const Settings& s) {
  std::uint8_t buffer[4096];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Drop(c, "the client left before the whole frame");

  std::size_t used;
  std::string why;
  switch (TakeFrameBytes(&c.frame, buffer, static_cast<std::size_t>(n), s.maxBytes, &used, &why)) {
    case FrameStep::NeedMore:
      if (c.frame.expected != 0) HeaderArrived(&table, c.id);
      return;
    case FrameStep::Refused:
      CountRefused(kOtherKindLabel, Refusal::BadFrame);
      return Drop(c, why.c_str());
    case FrameStep::Complete: return FinishFrame(c, listeners[c.listener]);
  }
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
    Admission admission = AdmitConnection(&table, ntohl(peer.sin_addr.s_addr), SteadySeconds());
    if (admission.verdict == Verdict::AddressFull) metrics.addressRefusals.fetch_add(1, std::memory_order_relaxed);
    if (admission.verdict != Verdict::Admitted) {
      close(fd);
      continue;
    }
    if (admission.evicted) {
      metrics.evictions.fetch_add(1, std::memory_order_relaxed);
      Drop(clients.at(admission.evicted), "the connection table is full and this is its oldest unfinished frame");
    }
    CountOpenConnections();
    std::uint64_t id = admission.id;
    std::string kept = KeptAddress(reinterpret_cast<const sockaddr*>(&peer), s.keepAddresses);
    Client& c = clients.emplace(id, Client{fd, index, std::move(kept), {}, id}).first->second;
    // A client sends its frame as soon as it is connected, so it has usually arrived
    // by now: read it at once, and poll only for what has not.
    ReadFromClient(c, s);
    if (c.fd >= 0 && !Storing(c)) {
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
    auto waiting = clients.find(w.ticket);
    if (waiting != clients.end() && waiting->second.fd >= 0 && Storing(waiting->second))
      Answer(waiting->second, w.written);  // else it gave up waiting
  }
}

// Closes what the table found past its deadlines; a frame begun and not finished,
// or not kept in time, counts as refused.
void CloseExpired(double now) {
  for (const Expired& e : TakeExpired(&table, now)) {
    Client& c = clients.at(e.id);
    if (e.why == Expiry::StoreTimeOut || (e.why == Expiry::ReadTimeOut && !c.frame.bytes.empty()))
      CountRefused(c.kind, Refusal::Deadline);
    Drop(c, e.why == Expiry::NoHeader      ? "no frame header in time"
            : e.why == Expiry::ReadTimeOut ? "read time-out"
                                           : "the store did not keep it in time");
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
  table.limits = s.limits;
  table.limits.total = s.maxConnections;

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
    listeners.push_back({fd, bound});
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
  double pausedUntil = 0;
  double nextSweep = SteadySeconds();
  std::vector<epoll_event> events(1024);
  while (!stopRequested) {
    if (acceptPaused && (table.entries.size() < connectionsAtPause || SteadySeconds() >= pausedUntil)) {
      acceptPaused = false;
      for (std::size_t i = 0; i < listeners.size(); ++i) Watch(listeners[i].fd, 1 + i, EPOLLIN, true);
    }
    int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
    metrics.loopBeat.store(SteadyMilliseconds(), std::memory_order_relaxed);
    for (int e = 0; e < ready; ++e) {
      std::uint64_t id = events[e].data.u64;
      if (id == kWriterId) {
        AnswerWritten();
      } else if (id <= kLastListenerId) {
        std::size_t i = static_cast<std::size_t>(id - 1);
        if (AcceptClients(i, s)) {
          shortageTold = false;
          continue;
        }
        if (!shortageTold)
          std::fprintf(stderr, "zendrel-collector: out of file descriptors; accepting again once a connection closes\n");
        shortageTold = true;
        acceptPaused = true;
        connectionsAtPause = table.entries.size();
        pausedUntil = SteadySeconds() + kAcceptPauseSeconds;
        for (std::size_t l = 0; l < listeners.size(); ++l) Watch(listeners[l].fd, 1 + l, 0, true);
      } else {
        auto found = clients.find(id);
        if (found != clients.end() && found->second.fd >= 0 && !Storing(found->second))
          ReadFromClient(found->second, s);
      }
    }
    // Deadlines are looked at a few times a second, and closed connections' sockets are let go.
    double now = SteadySeconds();
    if (now < nextSweep) continue;
    nextSweep = now + 0.05;
    CloseExpired(now);
    for (auto at = clients.begin(); at != clients.end();) at = at->second.fd < 0 ? clients.erase(at) : std::next(at);
  }
  StopMetricsServer();
  for (auto& [id, c] : clients) Drop(c, nullptr);
  close(poller);
  for (Listener& l : listeners) close(l.fd);
  StopReportWriter();
  if (out != STDOUT_FILENO) close(out);
  CloseReportStore();
  return 0;
}
