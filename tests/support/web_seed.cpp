/*
 * Serves a data folder over HTTP by writing an nginx configuration and running nginx as a child
 * process. The constructor takes host and port from the base URL, checks that the port can be
 * bound, then starts the server and waits until it accepts connections. The first failure is kept
 * for error() and leaves ok() false. Traffic is measured afterwards from the access log.
 */
#include "tests/support/web_seed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace {

// True when address:port can be bound now; otherwise why not.
bool PortIsFree(const std::string& address, std::uint16_t port, std::string* why) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets the bind succeed while old connections to the port are still in TIME_WAIT; a server
  // listening there still makes it fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    close(fd);
    *why = "not an IPv4 address: " + address;
    return false;
  }
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  // Read before close, which may change errno.
  if (!free) *why = std::strerror(errno);
  close(fd);
  return free;
}

}  // namespace

LoopbackWebSeed::LoopbackWebSeed(const std::string& root, const std::string& dataParent,
                                 const std::string& baseUrl, const WebSeedOptions& options) {
  const std::string scheme = "http://";
  const std::string path = "/torrents/";
  // The size test matters because scheme and path can share a slash: a URL of 16 characters can
  // begin with the 7 of one and end with the 10 of the other, and the length passed to substr
  // below would wrap around.
  if (baseUrl.compare(0, scheme.size(), scheme) != 0 || baseUrl.size() < scheme.size() + path.size() ||
      baseUrl.compare(baseUrl.size() - path.size(), path.size(), path) != 0) {
    Fail("not an http://HOST[:PORT]/torrents/ URL: " + baseUrl);
    return;
  }
  std::string authority = baseUrl.substr(scheme.size(), baseUrl.size() - scheme.size() - path.size());
  // HOST:8080 gives port 8080; without a colon the whole text is the host and port keeps its
  // default of 80.
  std::size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  if (colon != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));

  std::string why;
  // Without this check, another server on the port would satisfy the wait below. The host must be
  // a numeric IPv4 address, as names are not looked up.
  if (!PortIsFree(host, port, &why)) {
    Fail("cannot serve the web seed on " + host + ":" + std::to_string(port) + ": " + why);
    return;
  }

  folder_ = root + "/web-seed";
  mkdir(folder_.c_str(), 0755);
  std::ostringstream config;
  // With the daemon and master process off, the pid that was started is the server itself, so
  // StopProcess reaches it. The order of fields in log_format is what PartialContentBytes parses;
  // change both together.
  config << "master_process off;\n"
         << "daemon off;\n"
         << "pid " << folder_ << "/nginx.pid;\n"
         << "error_log " << folder_ << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format seed '$request_method $request_uri $status $body_bytes_sent \"$http_range\"';\n"
         << "  access_log " << folder_ << "/access.log seed;\n"
         << "  client_body_temp_path " << folder_ << "/body;\n"
         << "  server {\n"
         << "    listen " << host << ":" << port << ";\n"
         << "    location /torrents/ {\n"
         << "      alias " << dataParent << "/;\n";
  if (options.limitRate > 0) config << "      limit_rate " << options.limitRate << ";\n";
  config << "    }\n"
         << "  }\n"
         << "}\n";
  WriteFileBytes(folder_ + "/nginx.conf", config.str());

  ProcessOptions o;
  o.outputPath = folder_ + "/output.log";
  // -e names the error log for the time before the configuration is read, so early errors also
  // reach the message below.
  nginx_ = StartProcess({"/usr/sbin/nginx", "-p", folder_ + "/", "-e", folder_ + "/error.log", "-c",
                         folder_ + "/nginx.conf"},
                        o);
  if (!WaitForTcpPort(host.c_str(), port, 20)) {
    Fail("nginx did not start: " + ReadFileBytes(o.outputPath) + ReadFileBytes(folder_ + "/error.log"));
    return;
  }
  ok_ = true;
}

LoopbackWebSeed::~LoopbackWebSeed() { StopProcess(nginx_); }

bool LoopbackWebSeed::Fail(const std::string& why) {
  error_ = why;
  ok_ = false;
  return false;
}

std::string LoopbackWebSeed::AccessLog() const { return ReadFileBytes(folder_ + "/access.log"); }

// Each line is split at spaces into four fields, and getline takes the quoted range. A line with
// status 206 and 1000 body bytes adds 1000; one with status 200 adds nothing. nginx logs a request
// when it ends, so a transfer still running is not counted.
std::int64_t LoopbackWebSeed::PartialContentBytes() const {
  std::istringstream lines(AccessLog());
  std::string method, uri, range;
  int status = 0;
  std::int64_t bytes = 0, total = 0;
  while (lines >> method >> uri >> status >> bytes && std::getline(lines, range))
    if (status == 206) total += bytes;
  return total;
}
