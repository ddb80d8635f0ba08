// zendrel-collector: a report server for makers and for tests. It reads one report
// frame per connection, answers "." for a well-formed frame and writes each report
// as one line of JSON; with --db it also keeps every report in a store (a SQLite
// file or a postgresql:// database) and answers only once the report is committed.
//   zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]
//                     [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]
//                     [--max-bytes N] [--read-timeout SECONDS]
// The fault options make every listener on that port misbehave as a broken server
// would: keep the connection without answering, answer "x" instead of ".", or
// close each connection as soon as it is accepted. Malformed, truncated, oversized
// and slow frames are closed without an answer and without a line. It prints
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
  std::string peer;
  std::vector<std::uint8_t> frame;
  std::uint32_t expected;  // the frame length once its header is in, else 0
  bool holding;            // the frame is in; waiting for the client to leave
  Clock::time_point deadline;
};

struct Settings {
  std::vector<std::string> listen;
  std::string out;
  std::string db;
  std::map<std::uint16_t, Fault> faults;
  std::uint32_t maxBytes = 1 << 20;
  double readTimeout = 20.0;
};

// A connection that got its frame but no answer is let go after this long at most.
constexpr double kHoldSeconds = 60.0;
constexpr std::size_t kMaxConnections = 900;

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "zendrel-collector: %s\n"
               "usage: zendrel-collector --listen ADDR:PORT [--listen ADDR:PORT ...] [--out FILE] [--db FILE|URL]\n"
               "       [--never-answer PORT] [--wrong-byte PORT] [--close-at-once PORT]\n"
               "       [--max-bytes N] [--read-timeout SECONDS]\n"
               "       zendrel-collector summary --db FILE|URL [--json] [--html FILE]\n",
               why);
  return 2;
}

bool ParsePort(const char* text, std::uint16_t* port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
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
        *why = "bad port for " + option + ": " + value;
        return false;
      }
      s->faults[port] = option == "--never-answer" ? Fault::NeverAnswer
                        : option == "--wrong-byte" ? Fault::WrongByte
                                                   : Fault::CloseAtOnce;
    } else if (option == "--max-bytes") {
      s->maxBytes = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (option == "--read-timeout") {
      s->readTimeout = std::strtod(value, nullptr);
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
  std::string fault = FrameFault(c.frame);
  if (!fault.empty()) return Drop(c, fault.c_str());
  // Committed before anything is answered: a report that cannot be stored goes on to the next endpoint.
  if (!StoreReport(c.frame, {listener.address, c.peer, false, WallTime()})) return Drop(c, "not stored");
  bool answered = false;
  if (listener.fault == Fault::None) {
    answered = send(c.fd, ".", 1, MSG_NOSIGNAL) == 1;
  } else if (listener.fault == Fault::WrongByte) {
    send(c.fd, "x", 1, MSG_NOSIGNAL);
  }
  std::string line = ReportJson(c.frame, {listener.address, c.peer, answered, WallTime()}) + "\n";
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
  std::uint8_t buffer[65536];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Drop(c, c.holding ? nullptr : "the client left before the whole frame");
  if (c.holding) return;  // anything after the frame is not looked at

  // The first 8 bytes tell the frame's length; bytes beyond the frame are not looked at.
  std::size_t used = 0;
  while (used < static_cast<std::size_t>(n)) {
    std::size_t want = (c.expected ? c.expected : 8) - c.frame.size();
    std::size_t part = std::min(want, static_cast<std::size_t>(n) - used);
    c.frame.insert(c.frame.end(), buffer + used, buffer + used + part);
    used += part;
    if (c.expected == 0 && c.frame.size() == 8) {
      c.expected = FrameLengthFromHeader(c.frame.data());
      if (c.expected == 0) return Drop(c, "no QMR magic");
      if (c.expected < kMinimumFrameBytes || c.expected > s.maxBytes)
        return Drop(c, ("frame length " + std::to_string(c.expected) + " out of bounds").c_str());
      c.frame.reserve(c.expected);
    }
    if (c.expected != 0 && c.frame.size() == c.expected) return FinishFrame(c, listener, out);
  }
}

void AcceptClients(std::size_t index, const Listener& listener, std::vector<Connection>& connections,
                   const Settings& s) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (listener.fault == Fault::CloseAtOnce || connections.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    connections.push_back({fd, index, AddressText(peer), {}, 0, false, After(s.readTimeout)});
  }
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
  while (!stopRequested) {
    std::vector<pollfd> polled;
    for (const Listener& l : listeners) polled.push_back({l.fd, POLLIN, 0});
    for (const Connection& c : connections) polled.push_back({c.fd, POLLIN, 0});
    poll(polled.data(), polled.size(), 200);

    for (std::size_t i = 0; i < listeners.size(); ++i)
      if (polled[i].revents & POLLIN) AcceptClients(i, listeners[i], connections, s);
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
