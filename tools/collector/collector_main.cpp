// zendrel-collector: a report server for makers and for tests. It reads one report
// frame per connection, answers "." for a well-formed frame and writes each report
// as one line of JSON; with --db it also keeps every report in a store (a SQLite
// file or a postgresql:// database) and answers only once the report is committed.
//   zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]
//                     [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]
//                     [--max-bytes N] [--read-timeout SECONDS] [--max-per-address N]
// The fault options make every listener on that port misbehave as a broken server
// would: keep the connection without answering, answer "x" instead of ".", or
// close each connection as soon as it is accepted. Malformed, truncated, oversized
// and slow frames are closed without an answer and without a line. Hostile clients
// cost little: a connection holds only the bytes it has sent (never more than one
// frame), one address holds at most --max-per-address connections at a time (more
// are closed as soon as they are accepted), and when the process runs out of file
// descriptors it stops accepting until a connection has closed. It prints
// "listening on ..." to standard error once every address is bound (port 0 shows
// the port it got), and runs until SIGTERM or SIGINT.
//   zendrel-collector summary --db FILE|URL [--json] [--html FILE]
// prints what the stored reports tell per project (tools/collector/summary_main.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/collector/frame_reader.h"
#include "tools/collector/report_json.h"
#include "tools/collector/report_store.h"
#include "tools/collector/summary_main.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Fault { None, NeverAnswer, WrongByte, CloseAtOnce };

struct Listener {
  int fd;
  std::string address;  // ADDR:PORT as bound
  Fault fault;
};

struct Connection {
  int fd;
  std::size_t listener;
  std::uint32_t address;  // the client's IPv4 address, for the per-address limit
  std::string peer;
  FrameInProgress frame;
  bool holding;  // the frame is in; waiting for the client to leave
  Clock::time_point deadline;
};

constexpr std::size_t kMaxConnections = 900;

struct Settings {
  std::vector<std::string> listen;
  std::string out;
  std::string db;
  std::map<std::uint16_t, Fault> faults;
  std::uint32_t maxBytes = kLargestFrameBytes;
  double readTimeout = 20.0;
  std::uint32_t maxPerAddress = 256;
};

// A connection that got its frame but no answer is let go after this long at most.
constexpr double kHoldSeconds = 60.0;
// Out of descriptors, accepting is tried again after this long even when none of
// our own connections has closed (another process may have freed some).
constexpr double kAcceptPauseSeconds = 1.0;

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "zendrel-collector: %s\n"
               "usage: zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]\n"
               "       [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]\n"
               "       [--max-bytes N] [--read-timeout SECONDS] [--max-per-address N]\n"
               "       zendrel-collector summary --db FILE|URL [--json] [--html FILE]\n",
               why);
  return 2;
}

// A whole decimal number from low to high: digits only, no sign or blank.
bool ParseWhole(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t* value) {
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (const char* p = text; *p; ++p, ++digits) {
    if (*p < '0' || *p > '9' || digits >= 10) return false;
    number = number * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (digits == 0 || number < low || number > high) return false;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

bool ParsePort(const char* text, std::uint16_t* port) {
  std::uint32_t value;
  if (!ParseWhole(text, 0, 65535, &value)) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseSeconds(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  double number = std::strtod(text, &end);
  if (*text < '0' || *text > '9' || *end || !(number >= low && number <= high)) return false;
  *value = number;
  return true;
}

std::string Refusal(const std::string& option, const char* wanted, const char* value) {
  return option + " wants " + wanted + ", not \"" + value + "\"";
}

bool ParseSettings(int argc, char** argv, Settings* s, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      *why = "missing value after " + option;
      return false;
    }
    const char* value = argv[++i];
    std::uint16_t port;
    if (option == "--listen") {
      s->listen.push_back(value);
    } else if (option == "--out") {
      s->out = value;
    } else if (option == "--db") {
      s->db = value;
    } else if (option == "--never-answer" || option == "--wrong-byte" || option == "--close-at-once") {
      if (!ParsePort(value, &port)) {
        *why = Refusal(option, "a port from 0 to 65535", value);
        return false;
      }
      s->faults[port] = option == "--never-answer" ? Fault::NeverAnswer
                        : option == "--wrong-byte" ? Fault::WrongByte
                                                   : Fault::CloseAtOnce;
    } else if (option == "--max-bytes") {
      if (!ParseWhole(value, kMinimumFrameBytes, kLargestFrameBytes, &s->maxBytes)) {
        *why = Refusal(option, "a frame length from 98 to 577 bytes", value);
        return false;
      }
    } else if (option == "--read-timeout") {
      if (!ParseSeconds(value, 0.1, 3600, &s->readTimeout)) {
        *why = Refusal(option, "seconds from 0.1 to 3600", value);
        return false;
      }
    } else if (option == "--max-per-address") {
      if (!ParseWhole(value, 1, kMaxConnections, &s->maxPerAddress)) {
        *why = Refusal(option, "a number of connections from 1 to 900", value);
        return false;
      }
    } else {
      *why = "unknown option " + option;
      return false;
    }
  }
  if (s->listen.empty()) *why = "nothing to listen on";
  return !s->listen.empty();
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
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 256) != 0) {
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
  if (why) std::fprintf(stderr, "zendrel-collector: closed %s without answer: %s\n", c.peer.c_str(), why);
  close(c.fd);
  c.fd = -1;
}

// The whole frame is in: check it, answer as the listener's fault says, write the line.
void FinishFrame(Connection& c, const Listener& listener, std::FILE* out) {
  const std::vector<std::uint8_t>& frame = c.frame.bytes;
  std::string fault = FrameFault(frame);
  if (!fault.empty()) return Drop(c, fault.c_str());
  // Committed before anything is answered: a report that cannot be stored goes on to the next endpoint.
  if (!StoreReport(frame, {listener.address, c.peer, false, WallTime()})) return Drop(c, "not stored");
  bool answered = false;
  if (listener.fault == Fault::None) {
    answered = send(c.fd, ".", 1, MSG_NOSIGNAL) == 1;
  } else if (listener.fault == Fault::WrongByte) {
    send(c.fd, "x", 1, MSG_NOSIGNAL);
  }
  std::string line = ReportJson(frame, {listener.address, c.peer, answered, WallTime()}) + "\n";
  std::fputs(line.c_str(), out);
  std::fflush(out);
  if (listener.fault == Fault::NeverAnswer) {
    c.holding = true;
    c.deadline = After(kHoldSeconds);
    return;
  }
  Drop(c, nullptr);
}

void ReadFromClient(Connection& c, const Listener& listener, const Settings& s, std::FILE* out) {
  std::uint8_t buffer[4096];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Drop(c, c.holding ? nullptr : "the client left before the whole frame");
  if (c.holding) return;  // anything after the frame is not looked at

  std::size_t used;
  std::string why;
  switch (TakeFrameBytes(&c.frame, buffer, static_cast<std::size_t>(n), s.maxBytes, &used, &why)) {
    case FrameStep::NeedMore: return;
    case FrameStep::Refused: return Drop(c, why.c_str());
    case FrameStep::Complete: return FinishFrame(c, listener, out);
  }
}

std::size_t ConnectionsFrom(std::uint32_t address, const std::vector<Connection>& connections) {
  return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                [&](const Connection& c) { return c.address == address; }));
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Accepts what is waiting, a bounded number at a time so that a flood of connections
// does not keep the loop from reading the open ones; false when the process is out of
// descriptors, so that the waiting connection stays queued until one is free.
bool AcceptClients(std::size_t index, const Listener& listener, std::vector<Connection>& connections,
                   const Settings& s) {
  for (int accepted = 0; accepted < 256; ++accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return !OutOfDescriptors(errno);
    std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (listener.fault == Fault::CloseAtOnce || connections.size() >= kMaxConnections ||
        ConnectionsFrom(address, connections) >= s.maxPerAddress) {
      close(fd);
      continue;
    }
    connections.push_back({fd, index, address, AddressText(peer), {}, false, After(s.readTimeout)});
  }
  return true;
}

void RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "summary") == 0) return SummaryMain(argc - 1, argv + 1);
  Settings s;
  std::string why;
  if (!ParseSettings(argc, argv, &s, &why)) return Usage(why.c_str());

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  RaiseOpenFileLimit();

  std::FILE* out = stdout;
  if (!s.out.empty() && !(out = std::fopen(s.out.c_str(), "a"))) {
    std::fprintf(stderr, "zendrel-collector: cannot open %s: %s\n", s.out.c_str(), std::strerror(errno));
    return 1;
  }

  if (!s.db.empty() && !OpenReportStore(s.db, &why)) {
    std::fprintf(stderr, "zendrel-collector: cannot open the report store %s: %s\n", s.db.c_str(), why.c_str());
    return 1;
  }

  std::vector<Listener> listeners;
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
  std::fprintf(stderr, "zendrel-collector: listening on%s\n", boundList.c_str());
  std::fflush(stderr);

  std::vector<Connection> connections;
  // While out of descriptors the listeners are left out of the poll: their queued
  // connections would wake it at once, again and again, with nothing to accept them.
  bool acceptPaused = false;
  bool shortageTold = false;
  std::size_t connectionsAtPause = 0;
  Clock::time_point pausedUntil;
  while (!stopRequested) {
    if (acceptPaused && (connections.size() < connectionsAtPause || Clock::now() >= pausedUntil)) acceptPaused = false;
    std::vector<pollfd> polled;
    for (const Listener& l : listeners) polled.push_back({acceptPaused ? -1 : l.fd, POLLIN, 0});
    for (const Connection& c : connections) polled.push_back({c.fd, POLLIN, 0});
    poll(polled.data(), polled.size(), 200);

    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (!(polled[i].revents & POLLIN)) continue;
      if (AcceptClients(i, listeners[i], connections, s)) {
        shortageTold = false;
        continue;
      }
      if (!shortageTold)
        std::fprintf(stderr, "zendrel-collector: out of file descriptors; accepting again once a connection closes\n");
      shortageTold = true;
      acceptPaused = true;
      connectionsAtPause = connections.size();
      pausedUntil = After(kAcceptPauseSeconds);
    }
    Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < connections.size() && listeners.size() + i < polled.size(); ++i) {
      Connection& c = connections[i];
      if (polled[listeners.size() + i].revents) ReadFromClient(c, listeners[c.listener], s, out);
      if (c.fd >= 0 && now > c.deadline) Drop(c, c.holding ? nullptr : "read time-out");
    }
    std::vector<Connection> open;
    for (Connection& c : connections)
      if (c.fd >= 0) open.push_back(std::move(c));
    connections.swap(open);
  }
  for (Connection& c : connections) close(c.fd);
  for (Listener& l : listeners) close(l.fd);
  if (out != stdout) std::fclose(out);
  CloseReportStore();
  return 0;
}
