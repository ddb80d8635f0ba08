// An HTTP web seed on loopback: nginx serving a data folder below /torrents/ with
// Range support, on the host and port of a web-seed base URL. Its config, pid and
// log files live in the test's folder; it is started and stopped by pid.
#pragma once
#include <cstdint>
#include <string>

#include "tests/support/processes.h"

struct WebSeedOptions {
  long limitRate = 0;  // bytes per second per connection; 0 is unlimited
};

class LoopbackWebSeed {
 public:
  // Serves dataParent/NAME/... as /torrents/NAME/... at baseUrl (http://HOST[:PORT]/torrents/).
  LoopbackWebSeed(const std::string& root, const std::string& dataParent, const std::string& baseUrl,
                  const WebSeedOptions& options = {});
  ~LoopbackWebSeed();
  LoopbackWebSeed(const LoopbackWebSeed&) = delete;
  LoopbackWebSeed& operator=(const LoopbackWebSeed&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Requests as logged: one line each, "METHOD URI STATUS BODY_BYTES RANGE".
  std::string AccessLog() const;
  // Body bytes of every answer with status 206 (partial content) so far.
  std::int64_t PartialContentBytes() const;

  std::string host;
  std::uint16_t port = 80;

 private:
  bool Fail(const std::string& why);
  bool ok_ = false;
  std::string error_;
  std::string folder_;
  ChildProcess nginx_;
};
