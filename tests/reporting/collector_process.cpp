#include "tests/reporting/collector_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int Connect(std::uint16_t port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Answer(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  if (n == 1) return std::string(1, c);
  if (n == 0 || errno == ECONNRESET) return "closed";
  return "nothing";
}

std::string SendFrame(std::uint16_t port, const std::vector<std::uint8_t>& bytes, const char* from) {
  int fd = Connect(port, from);
  if (fd < 0) return "no connection";
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer = Answer(fd);
  close(fd);
  return answer;
}

CollectorProcess::CollectorProcess(const std::string& folder, const std::vector<std::string>& listen,
                                   const std::vector<std::string>& extra, const std::vector<std::string>& launcher)
    : messages_(folder + "/collector.log"), out_(folder + "/reports.jsonl") {
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {BuiltProgram("zendrel-collector"), "--out", out_});
  for (const std::string& where : listen) argv.insert(argv.end(), {"--listen", where});
  argv.insert(argv.end(), extra.begin(), extra.end());
  ProcessOptions options;
  options.outputPath = messages_;
  process_ = StartProcess(argv, options);
  // It either gets to "listening" or ends with a message saying why not.
  for (int waited = 0; waited < 100 && !ok_; ++waited) {
    ok_ = Messages().find("listening on") != std::string::npos;
    if (!ok_ && Messages().find("cannot") != std::string::npos) break;
    if (!ok_) SleepMilliseconds(100);
  }
}

CollectorProcess::~CollectorProcess() { StopProcess(process_); }

std::string CollectorProcess::Messages() const { return ReadFileBytes(messages_); }

std::vector<std::uint16_t> CollectorProcess::Ports() const {
  std::vector<std::uint16_t> ports;
  std::string text = Messages();
  std::size_t at = text.find("listening on");
  if (at == std::string::npos) return ports;
  std::istringstream words(text.substr(at + 12, text.find('\n', at) - at - 12));
  std::string where;
  while (words >> where) ports.push_back(static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1))));
  return ports;
}

std::uint16_t CollectorProcess::MetricsPort() const {
  std::string text = Messages();
  std::size_t at = text.find("metrics on ");
  if (at == std::string::npos) return 0;
  std::string where = text.substr(at + 11, text.find('\n', at) - at - 11);
  return static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
}

int HttpGet(std::uint16_t port, const std::string& path, std::string* body) {
  int fd = Connect(port);
  if (fd < 0) return -1;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  int status = -1;
  if (std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) return -1;
  std::size_t start = answer.find("\r\n\r\n");
  if (body) *body = start == std::string::npos ? "" : answer.substr(start + 4);
  return status;
}

std::vector<nlohmann::json> CollectorProcess::Reports() const {
  std::vector<nlohmann::json> reports;
  std::istringstream lines(ReadFileBytes(out_));
  std::string line;
  // A line still being written has no line end yet and fails to parse: skip it.
  while (std::getline(lines, line)) {
    nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
    if (!report.is_discarded()) reports.push_back(report);
  }
  return reports;
}

int CollectorProcess::Stop() {
  if (process_.pid <= 0) return -1;
  kill(process_.pid, SIGTERM);
  return WaitForExit(process_, 10);
}
