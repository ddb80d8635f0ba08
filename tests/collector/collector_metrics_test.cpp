// The collector's --metrics listener: a page that promtool accepts, with counts by
// kind and reason that agree with what clients saw and no address or machine id in
// it; a real Prometheus server scraping it during a load; /readyz following a
// PostgreSQL server that is killed and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/reporting/collector_process.h"
#include "tests/collector/postgres_server.h"
#include "tests/reporting/report_load.h"
#include "wire/report_frame_layout.h"
#include "tests/support/temp_dir.h"

namespace {

// Every sample of the page by its name with labels, as written.
std::map<std::string, double> Samples(const std::string& page) {
  std::map<std::string, double> samples;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// Waits for the path to answer `status`; false after the time-out.
bool WaitForStatus(std::uint16_t port, const std::string& path, int status, int timeoutSeconds) {
  for (int waited = 0; waited < timeoutSeconds * 10; ++waited) {
    if (HttpGet(port, path) == status) return true;
    SleepMilliseconds(100);
  }
  return false;
}

TEST(CollectorMetrics, PageIsValidCountsByKindAndReasonAndNamesNoClient) {
  TempDir dir;
  CollectorProcess collector(dir.path(), {"127.0.0.1:0"},
                             {"--db", dir / "reports.db", "--metrics", "127.0.0.1:0", "--max-per-address", "1"});
  ASSERT_TRUE(collector.ok()) << collector.Messages();
  std::uint16_t port = collector.Ports().at(0), metricsPort = collector.MetricsPort();
  ASSERT_NE(metricsPort, 0) << collector.Messages();
  for (std::uint32_t n = 0; n < 5; ++n) ASSERT_EQ(SendFrame(port, NumberedFrame(n), "127.0.0.9"), ".");
  std::vector<std::uint8_t> broken = NumberedFrame(5);
  broken[kFrameTagAt] = 'X';  // not the KVT tag
  ASSERT_EQ(SendFrame(port, broken, "127.0.0.9"), "closed");
  // One address at its limit of one connection: a second one is refused at once.
  int held = Connect(port, "127.0.0.5");
  ASSERT_GE(held, 0);
  SleepMilliseconds(200);
  int refused = Connect(port, "127.0.0.5");
  EXPECT_EQ(Answer(refused), "closed");

  std::string page;
  ASSERT_EQ(HttpGet(metricsPort, "/metrics", &page), 200);
  close(held);
  std::string output;
  ProcessOptions input;
  input.stdinText = page;
  EXPECT_EQ(RunProcess({"/usr/bin/promtool", "check", "metrics"}, &output, 60, input), 0) << output << page;

  std::map<std::string, double> s = Samples(page);
  EXPECT_EQ(s["zendrel_collector_reports_received_total{kind=\"start\"}"], 6);
  EXPECT_EQ(s["zendrel_collector_reports_acknowledged_total{kind=\"start\"}"], 5);
  EXPECT_EQ(s["zendrel_collector_reports_refused_total{kind=\"start\",reason=\"bad_frame\"}"], 1);
  EXPECT_EQ(s["zendrel_collector_reports_refused_total{kind=\"start\",reason=\"store_refused\"}"], 0);
  EXPECT_EQ(s["zendrel_collector_address_refusals_total"], 1);
  EXPECT_EQ(s["zendrel_collector_connections_open"], 1) << "the held connection";
  EXPECT_EQ(s["zendrel_collector_writer_queue_depth"], 0);
  EXPECT_GE(s["zendrel_collector_commit_duration_seconds_count"], 1);
  EXPECT_EQ(s["zendrel_collector_commit_duration_seconds_bucket{le=\"+Inf\"}"],
            s["zendrel_collector_commit_duration_seconds_count"]);
  EXPECT_EQ(s["zendrel_collector_store_ready"], 1);
  bool built = false;
  for (const auto& [name, value] : s) built |= name.rfind("zendrel_collector_build_info{version=\"", 0) == 0 && value == 1;
  EXPECT_TRUE(built) << page;
  EXPECT_EQ(page.find("127.0."), std::string::npos) << "an address in the page";
  EXPECT_EQ(page.find(NumberedMachineId(0).substr(8)), std::string::npos) << "a machine id in the page";

  EXPECT_EQ(HttpGet(metricsPort, "/healthz"), 200);
  EXPECT_EQ(HttpGet(metricsPort, "/readyz"), 200);
  EXPECT_EQ(HttpGet(metricsPort, "/reports.db"), 404) << "nothing but the three pages is served";
}

std::string QueryText(const std::string& query) {
  std::string encoded;
  char hex[4];
  for (unsigned char c : query) {
    if (std::isalnum(c) || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return "/api/v1/query?query=" + encoded;
}

// The one value of an instant query, or -1.
double PrometheusValue(std::uint16_t port, const std::string& query) {
  std::string body;
  if (HttpGet(port, QueryText(query), &body) != 200) return -1;
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || answer["data"]["result"].empty()) return -1;
  return std::stod(answer["data"]["result"][0]["value"][1].get<std::string>());
}

TEST(CollectorMetrics, PrometheusScrapesItDuringALoadAndAgreesWithTheAnswers) {
  if (access("/usr/bin/prometheus", X_OK) != 0)
    GTEST_SKIP() << "Prometheus is not installed (scripts/install-packages installs it)";
  TempDir dir;
  CollectorProcess collector(dir.path(), {"127.0.0.1:0"}, {"--db", dir / "reports.db", "--metrics", "127.0.0.1:0"});
  ASSERT_TRUE(collector.ok()) << collector.Messages();
  std::uint16_t prometheusPort = FreeTcpPort();
  std::ofstream(dir / "prometheus.yml") << "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: collector\n"
                                           "    static_configs:\n      - targets: ['127.0.0.1:"
                                        << collector.MetricsPort() << "']\n";
  ProcessOptions options;
  options.outputPath = dir / "prometheus.log";
  ChildProcess prometheus = StartProcess({"/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml"),
                                          "--storage.tsdb.path=" + (dir / "data"),
                                          "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                                         options);
  ASSERT_TRUE(WaitForStatus(prometheusPort, "/-/ready", 200, 60)) << ReadFileBytes(dir / "prometheus.log");
  // Its targets reach the scrapers a few seconds after it is ready.
  for (int waited = 0; waited < 300 && PrometheusValue(prometheusPort, "up{job=\"collector\"}") != 1; ++waited)
    SleepMilliseconds(100);

  Load load(collector.Ports().at(0), 8);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  load.Stop();
  double acked = static_cast<double>(load.AckedCount());
  const std::string counter = "zendrel_collector_reports_acknowledged_total{kind=\"start\"}";
  double scraped = -1;
  for (int waited = 0; waited < 200 && scraped != acked; ++waited) {
    SleepMilliseconds(100);
    scraped = PrometheusValue(prometheusPort, counter);
  }
  EXPECT_EQ(scraped, acked) << ReadFileBytes(dir / "prometheus.log");
  EXPECT_GE(PrometheusValue(prometheusPort, "count_over_time(" + counter + "[1m])"), 4) << "scraped during the load";
  EXPECT_GT(PrometheusValue(prometheusPort, "max_over_time(rate(" + counter + "[5s])[1m:1s])"), 0);
  EXPECT_EQ(PrometheusValue(prometheusPort, "min_over_time(up{job=\"collector\"}[1m])"), 1) << "a scrape failed";
  std::printf("[ figures  ] %.0f reports answered, Prometheus read %.0f\n", acked, scraped);
  StopProcess(prometheus);
}

TEST(CollectorMetrics, ReadinessFollowsPostgresDownAndBack) {
  if (PostgresServer::ProgramFolder().empty())
    GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/install-packages installs it)";
  PostgresServer postgres;
  ASSERT_TRUE(postgres.ok()) << postgres.error();
  std::string where = postgres.NewDatabase();
  ASSERT_FALSE(where.empty()) << postgres.error();
  TempDir dir;
  CollectorProcess collector(dir.path(), {"127.0.0.1:0"}, {"--db", where, "--metrics", "127.0.0.1:0"});
  ASSERT_TRUE(collector.ok()) << collector.Messages();
  std::uint16_t metricsPort = collector.MetricsPort();
  EXPECT_EQ(HttpGet(metricsPort, "/readyz"), 200);

  // Stopped while nothing is sent: the writer's own check finds it.
  postgres.Kill();
  EXPECT_TRUE(WaitForStatus(metricsPort, "/readyz", 503, 10)) << collector.Messages();
  EXPECT_EQ(HttpGet(metricsPort, "/healthz"), 200) << "the loop still runs";
  EXPECT_EQ(SendFrame(collector.Ports().at(0), NumberedFrame(1)), "closed");
  ASSERT_TRUE(postgres.Restart()) << postgres.error();
  EXPECT_TRUE(WaitForStatus(metricsPort, "/readyz", 200, 10)) << collector.Messages();
  EXPECT_EQ(SendFrame(collector.Ports().at(0), NumberedFrame(1)), ".");
  std::string page;
  ASSERT_EQ(HttpGet(metricsPort, "/metrics", &page), 200);
  std::map<std::string, double> s = Samples(page);
  EXPECT_GE(s["zendrel_collector_store_errors_total"], 1);
  EXPECT_GE(s["zendrel_collector_store_reconnects_total"], 1);
  EXPECT_EQ(s["zendrel_collector_reports_refused_total{kind=\"start\",reason=\"store_refused\"}"], 1);
}

}  // namespace
