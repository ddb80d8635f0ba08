#include "collector/metrics_server.h"

#include <civetweb.h>

#include <cstring>

#include "collector/collector_metrics.h"

namespace {

mg_context* server = nullptr;
// The loop wakes at least every 50 ms; one that has not gone round for this long is stuck.
constexpr std::int64_t kLoopStuckMilliseconds = 2000;

int Reply(mg_connection* connection, int status, const std::string& body, const char* type) {
  if (status == 200) {
    mg_send_http_ok(connection, type, static_cast<long long>(body.size()));
    mg_write(connection, body.data(), body.size());
  } else {
    mg_send_http_error(connection, status, "%s", body.c_str());
  }
  return status;
}

int ServeMetrics(mg_connection* connection, void*) {
  return Reply(connection, 200, MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
}

int ServeHealth(mg_connection* connection, void*) {
  bool running = SteadyMilliseconds() - metrics.loopBeat.load(std::memory_order_relaxed) < kLoopStuckMilliseconds;
  return Reply(connection, running ? 200 : 503, running ? "ok\n" : "the loop is stuck\n", "text/plain");
}

int ServeReadiness(mg_connection* connection, void*) {
  bool ready = metrics.storeReady.load(std::memory_order_relaxed);
  return Reply(connection, ready ? 200 : 503, ready ? "ok\n" : "the store does not commit\n", "text/plain");
}

}  // namespace

bool StartMetricsServer(const std::string& where, std::string* bound, std::string* why) {
  mg_init_library(0);
  // No document root: nothing but the three handlers is served. Two threads are
  // plenty for a scraper or two; a connection left open is let go after 10 s.
  const char* options[] = {"listening_ports", where.c_str(), "num_threads", "2", "request_timeout_ms", "10000",
                           "enable_keep_alive", "no", nullptr};
  mg_callbacks callbacks{};
  char error[256] = "";
  mg_init_data init{&callbacks, nullptr, options};
  mg_error_data failure{};
  failure.text = error;
  failure.text_buffer_size = sizeof error;
  server = mg_start2(&init, &failure);
  if (!server) {
    *why = error[0] ? error : "civetweb did not start";
    return false;
  }
  mg_set_request_handler(server, "/metrics$", ServeMetrics, nullptr);
  mg_set_request_handler(server, "/healthz$", ServeHealth, nullptr);
  mg_set_request_handler(server, "/readyz$", ServeReadiness, nullptr);
  mg_server_port ports[4];
  int count = mg_get_server_ports(server, 4, ports);
  std::string host = where.substr(0, where.rfind(':'));
  *bound = host + ":" + (count > 0 ? std::to_string(ports[0].port) : where.substr(where.rfind(':') + 1));
  return true;
}

void StopMetricsServer() {
  if (server) mg_stop(server);
  server = nullptr;
}
