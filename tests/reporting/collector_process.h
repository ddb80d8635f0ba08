// zendrel-collector run by a test: started on given addresses, stopped by pid,
// its JSON lines read back.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/processes.h"

class CollectorProcess {
 public:
  // Starts the collector with --listen for each address and --out into folder;
  // extra arguments go after them, and launcher (a command such as prlimit) before
  // the program. ok() tells whether it got to "listening".
  CollectorProcess(const std::string& folder, const std::vector<std::string>& listen,
                   const std::vector<std::string>& extra = {}, const std::vector<std::string>& launcher = {});
  ~CollectorProcess();
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return process_.pid; }
  // What it printed: the "listening on" line, or why it could not listen.
  std::string Messages() const;
  // The ports it bound, in --listen order (useful with port 0).
  std::vector<std::uint16_t> Ports() const;
  // The port of its --metrics listener, or 0.
  std::uint16_t MetricsPort() const;
  // Every report line so far, parsed.
  std::vector<nlohmann::json> Reports() const;
  // Waits until a report matches; false after the time-out.
  template <typename Match>
  bool WaitForReport(Match match, int timeoutSeconds) const;
  // Exit status once stopped (it exits by itself only when it cannot start).
  int Stop();

 private:
  std::string messages_;
  std::string out_;
  ChildProcess process_;
  bool ok_ = false;
};

void SleepMilliseconds(int milliseconds);

// A client of the collector on 127.0.0.1:port, from the loopback address `from`,
// with a 10-second wait for answers; -1 when refused.
int Connect(std::uint16_t port, const char* from = "127.0.0.1");
// What came back: the byte, "closed" when the collector hung up without one,
// or "nothing" when the wait ran out.
std::string Answer(int fd);
// Sends the bytes on a connection of their own and returns the answer.
std::string SendFrame(std::uint16_t port, const std::vector<std::uint8_t>& bytes, const char* from = "127.0.0.1");

// GET http://127.0.0.1:port/path with a 10-second wait; the status (-1 when there
// was no answer) and, when asked, the body.
int HttpGet(std::uint16_t port, const std::string& path, std::string* body = nullptr);

template <typename Match>
bool CollectorProcess::WaitForReport(Match match, int timeoutSeconds) const {
  for (int waited = 0; waited < timeoutSeconds * 10; ++waited) {
    for (const nlohmann::json& report : Reports())
      if (match(report)) return true;
    SleepMilliseconds(100);
  }
  return false;
}
