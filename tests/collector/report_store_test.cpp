// zendrel-collector --db and its summary, against both backends: a SQLite file
// and a real PostgreSQL server of the test's own. Reports go in over TCP as the
// program sends them; the test looks into the store through the collector's own
// database seam.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "reporting/statistics_report.h"
#include "tests/reporting/collector_process.h"
#include "tests/reporting/report_frames.h"
#include "tests/collector/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "collector/report_store.h"
#include "collector/report_summary.h"
#include "collector/store_database.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// One report frame as the program lays it out; the machine id is 32 bytes of `machine`.
Bytes Frame(std::uint32_t kind, std::uint8_t machine, const std::string& project, std::uint32_t locale,
            const std::string& payload) {
  static std::uint8_t nonce = 0;
  FrameParts parts;
  parts.kind = kind;
  parts.nonce = 0x0007060504030201u | static_cast<std::uint64_t>(++nonce) << 56;
  parts.machineId.assign(kFrameMachineIdBytes, machine);
  parts.locale = locale;
  parts.project = project;
  parts.payload = payload;
  return MakeReportFrame(parts);
}

// A statistics payload: `webSeedBytes` over one open web-seed connection.
std::string Statistics(bool forced, std::int32_t activeTime, std::int64_t payloadDownload, std::int64_t webSeedBytes) {
  torrent_status s{};
  s.progress = forced ? 1.0f : 0.5f;
  s.total_payload_download = payloadDownload;
  s.total_wanted = 6000;
  s.num_complete = -1;
  s.active_time = activeTime;
  std::vector<peer_info> peers;
  if (webSeedBytes) peers.push_back({"URL seed @ 127.0.0.1", {}, webSeedBytes, 0.0f, true});
  std::uint8_t payload[kStatisticsPayloadBytes];
  BuildStatisticsPayload(s, forced, false, peers, payload);
  return std::string(reinterpret_cast<char*>(payload), sizeof payload);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ReportStore : public ::testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() { postgres.reset(); }

  bool UsesPostgres() const { return GetParam() == "PostgreSQL"; }

  void SetUp() override {
    if (UsesPostgres()) {
      if (PostgresServer::ProgramFolder().empty())
        GTEST_SKIP() << "PostgreSQL's server is not installed (Debian package postgresql; scripts/install-packages "
                        "installs it)";
      if (!postgres) postgres = std::make_unique<PostgresServer>();
      ASSERT_TRUE(postgres->ok()) << postgres->error();
      where = postgres->NewDatabase();
      ASSERT_FALSE(where.empty()) << postgres->error();
    } else {
      where = dir / "reports.db";
    }
  }

  std::unique_ptr<CollectorProcess> StartCollector() {
    auto collector = std::make_unique<CollectorProcess>(dir.path(), std::vector<std::string>{"127.0.0.1:0"},
                                                        std::vector<std::string>{"--db", where});
    EXPECT_TRUE(collector->ok()) << collector->Messages();
    return collector;
  }

  std::vector<SqlRow> Rows(const std::string& sql) {
    Database db;
    std::string why;
    std::vector<SqlRow> rows;
    EXPECT_TRUE(OpenDatabase(where, &db, &why) && RunSql(db, sql, {}, &rows, &why)) << sql << ": " << why;
    CloseDatabase(db);
    return rows;
  }

  // zendrel-collector summary --db where ARGS: its exit status and output.
  int Summary(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{BuiltProgram("zendrel-collector"), "summary", "--db", where};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, output, 60);
  }

  static std::unique_ptr<PostgresServer> postgres;
  TempDir dir;
  std::string where;
};
std::unique_ptr<PostgresServer> ReportStore::postgres;

TEST_P(ReportStore, KeepsEachReportOnceWithItsFieldsTheFrameAndTheTimeReceived) {
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  // The Windows program sends its ANSI code page: "Caf\xe9" is "Café".
  const Bytes sent[] = {Frame(1, 0x11, "Caf\xe9", 0x040C, ""),
                        Frame(3, 0x11, "Caf\xe9", 0x040C, Statistics(true, 42, 6000, 1500)),
                        Frame(2, 0x11, "Caf\xe9", 0x040C, "1 1 100 1 1")};
  double before = Now();
  for (const Bytes& frame : sent) ASSERT_EQ(SendFrame(port, frame), ".");
  // Its acknowledgement lost, the program sends the same frame on to the next
  // endpoint: answered, and not stored twice.
  ASSERT_EQ(SendFrame(port, sent[2]), ".");
  double after = Now();

  auto rows = Rows("SELECT kind_name, machine_id, project, project_bytes, locale, received_at, frame, "
                   "outcome_text, outcome_completed, outcome_install_launched, forced, progress, web_seed_bytes, "
                   "total_payload_download, num_complete, active_time, record_length FROM reports ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  const char* kinds[] = {"start", "statistics", "outcome"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SqlRow& r = rows[i];
    EXPECT_EQ(r[0], kinds[i]);
    EXPECT_EQ(r[1], std::string(64, '1'));
    EXPECT_EQ(r[2], "Caf\xc3\xa9");
    EXPECT_EQ(r[3], "Caf\xe9");
    EXPECT_EQ(r[4], "1036");
    double received = std::stod(r[5].value_or("0"));
    EXPECT_GE(received, before - 1);
    EXPECT_LE(received, after + 1);
    EXPECT_EQ(r[6], std::string(sent[i].begin(), sent[i].end()));
    bool statistics = i == 1, outcome = i == 2;
    EXPECT_EQ(r[7].has_value(), outcome);
    EXPECT_EQ(r[10].has_value(), statistics) << "statistics columns are empty in other reports";
  }
  EXPECT_EQ(rows[2][7], "1 1 100 1 1");
  EXPECT_EQ(rows[2][8], "1");
  EXPECT_EQ(rows[2][9], "1");
  const SqlRow& st = rows[1];
  EXPECT_EQ(st[10], "1");
  EXPECT_EQ(std::stod(st[11].value_or("0")), 1.0);
  EXPECT_EQ(st[12], "1500");
  EXPECT_EQ(st[13], "6000");
  EXPECT_EQ(st[14], "-1");
  EXPECT_EQ(st[15], "42");
  EXPECT_EQ(st[16], "216");

  if (!UsesPostgres()) {
    // Bytes 18 and 19 of a SQLite file's header say 2 for write-ahead logging.
    std::string header = ReadFileBytes(where).substr(0, 20);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
  }
  // The JSON lines stay: one for every report received (written after the answer).
  collector->WaitForReport([&](const json&) { return collector->Reports().size() >= 4; }, 10);
  EXPECT_EQ(collector->Reports().size(), 4u);
}

TEST_P(ReportStore, AReportThatCannotBeCommittedIsNotAcknowledged) {
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  // The database refuses one project's reports, as a full disk or a broken
  // connection would refuse them all.
  std::vector<std::string> refuse =
      UsesPostgres()
          ? std::vector<std::string>{"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                     "IF NEW.project = 'Refused' THEN RAISE EXCEPTION 'refused'; END IF; "
                                     "RETURN NEW; END $$",
                                     "CREATE TRIGGER refuse BEFORE INSERT ON reports FOR EACH ROW "
                                     "EXECUTE FUNCTION refuse()"}
          : std::vector<std::string>{"CREATE TRIGGER refuse BEFORE INSERT ON reports WHEN NEW.project = 'Refused' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"};
  for (const std::string& sql : refuse) Rows(sql);

  Bytes refused = Frame(2, 0x22, "Refused", 0x0409, "0 0 0 0 0");
  EXPECT_EQ(SendFrame(port, refused), "closed");
  EXPECT_EQ(SendFrame(port, Frame(1, 0x22, "Accepted", 0x0409, "")), ".");
  EXPECT_NE(collector->Messages().find("not stored"), std::string::npos) << collector->Messages();
  auto rows = Rows("SELECT project FROM reports");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Accepted");

  // Once the database takes it again, so does the collector.
  Rows("DROP TRIGGER refuse" + std::string(UsesPostgres() ? " ON reports" : ""));
  EXPECT_EQ(SendFrame(port, refused), ".");
  EXPECT_EQ(Rows("SELECT project FROM reports WHERE project = 'Refused'").size(), 1u);
}

TEST_P(ReportStore, AStoreThatCannotBeOpenedOrReadIsRefusedWithAReason) {
  std::string missing = UsesPostgres() ? postgres->Url("no_such_database") : dir / "no-such-folder/reports.db";
  CollectorProcess collector(dir.path(), {"127.0.0.1:0"}, {"--db", missing});
  EXPECT_FALSE(collector.ok());
  EXPECT_NE(collector.Messages().find("cannot open the report store " + missing), std::string::npos)
      << collector.Messages();
  EXPECT_EQ(collector.Stop(), 1);

  // A summary reads a store; it never makes one.
  where = UsesPostgres() ? missing : dir / "reports.db";
  std::string output;
  EXPECT_EQ(Summary({}, &output), 1);
  EXPECT_NE(output.find("cannot read the reports of " + where), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(dir / "reports.db"));
}

TEST_P(ReportStore, TheSummaryFollowsEachRunFromStartToInstall) {
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  const std::uint32_t german = 0x0407, english = 0x0409;
  Bytes completedWithoutInstall = Frame(2, 3, "Demo", english, "1 1 100 1 0");
  const Bytes reports[] = {
      // Machine 1 completes and installs (web seed 1000 of 6000 bytes, 40 s) ...
      Frame(1, 1, "Demo", german, ""), Frame(3, 1, "Demo", german, Statistics(false, 5, 1000, 0)),
      Frame(3, 1, "Demo", german, Statistics(true, 40, 6000, 1000)), Frame(2, 1, "Demo", german, "1 1 100 1 1"),
      // ... and, run again, cancels at the folder question; the outcome overtakes the start.
      Frame(2, 1, "Demo", german, "0 0 0 0 0"), Frame(1, 1, "Demo", german, ""),
      // Machine 2 cancels at the folder question.
      Frame(1, 2, "Demo", english, ""), Frame(2, 2, "Demo", english, "0 0 0 0 0"),
      // Machine 3 completes in 20 s from peers alone, and its user closes the window;
      // the outcome overtakes the report sent at completion.
      Frame(1, 3, "Demo", english, ""), completedWithoutInstall,
      Frame(3, 3, "Demo", english, Statistics(true, 20, 3000, 0)),
      // Machine 4 stops at 37 percent.
      Frame(1, 4, "Demo", english, ""), Frame(3, 4, "Demo", english, Statistics(false, 9, 500, 0)),
      Frame(2, 4, "Demo", english, "1 1 37 0 0"),
      // Machine 5's start report was lost.
      Frame(3, 5, "Demo", english, Statistics(false, 3, 100, 0)),
      // One project from both programs: ANSI from Windows, UTF-8 from the native one.
      Frame(1, 6, "Caf\xe9", german, ""), Frame(1, 7, "Caf\xc3\xa9", german, ""),
      Frame(1, 8, "<Other & Co>", english, "")};
  for (const Bytes& frame : reports) ASSERT_EQ(SendFrame(port, frame), ".");
  ASSERT_EQ(SendFrame(port, completedWithoutInstall), ".");  // sent again: counted once

  std::string output;
  ASSERT_EQ(Summary({"--json", "--html", dir / "summary.html"}, &output), 0) << output;
  json all = json::parse(output, nullptr, false);
  ASSERT_FALSE(all.is_discarded()) << output;
  EXPECT_EQ(all.size(), 3u) << output;
  json demo = all["Demo"];
  EXPECT_EQ(demo["started"], 5) << demo;
  EXPECT_EQ(demo["cancelled_at_folder"], 2) << demo;
  EXPECT_EQ(demo["past_folder"], 3) << demo;
  EXPECT_EQ(demo["completed"], 2) << demo;
  EXPECT_EQ(demo["installs_started"], 1) << demo;
  EXPECT_DOUBLE_EQ(demo["completion_rate"].get<double>(), 0.4);
  EXPECT_EQ(demo["median_seconds_to_completion"], 30.0);
  EXPECT_EQ(demo["web_seed_bytes"], 1000);
  EXPECT_EQ(demo["peer_bytes"], 5000 + 3000 + 500);
  EXPECT_EQ(demo["languages"], json::parse(R"({"0x0407": 2, "0x0409": 3})"));
  EXPECT_EQ(demo["reports_without_start"], 1);
  json cafe = all["Caf\xc3\xa9"];
  EXPECT_EQ(cafe["started"], 2) << output;
  EXPECT_EQ(cafe["completed"], 0);
  EXPECT_TRUE(cafe["median_seconds_to_completion"].is_null());

  std::string html = ReadFileBytes(dir / "summary.html");
  EXPECT_NE(html.find("<h2>&lt;Other &amp; Co&gt;</h2>"), std::string::npos);
  EXPECT_EQ(html.find("<Other"), std::string::npos);
  for (const char* outside : {"src=", "href=", "url(", "<script", "<link"})
    EXPECT_EQ(html.find(outside), std::string::npos) << "the page needs nothing else: " << outside;
  std::size_t charts = 0;
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++charts;
  EXPECT_EQ(charts, 9u) << "a funnel, a web-seed share and the runs per day for each project";

  ASSERT_EQ(Summary({}, &output), 0) << output;
  EXPECT_NE(output.find("Project \"Demo\""), std::string::npos) << output;
  EXPECT_NE(output.find("completion rate                    40.0%"), std::string::npos) << output;
  EXPECT_NE(output.find("bytes from the web seed            1000 bytes (10.5%)"), std::string::npos) << output;
  EXPECT_NE(output.find("bytes from peers                   8.3 KiB"), std::string::npos) << output;
}

TEST_P(ReportStore, TheSummaryTakesADateRangeAndShowsEachDay) {
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  // Three machines on three days: each starts, and the first two complete, with
  // gibibytes from the web seed.
  for (std::uint8_t machine = 1; machine <= 3; ++machine) {
    ASSERT_EQ(SendFrame(port, Frame(1, machine, "Demo", 0x0409, "")), ".");
    if (machine < 3) {
      ASSERT_EQ(SendFrame(port, Frame(3, machine, "Demo", 0x0409,
                                      Statistics(true, 30, std::int64_t{6} << 30, std::int64_t{3} << 30))),
                ".");
    }
  }
  // Moved to 10, 11 and 12 January 2026, noon UTC (1768046400 is 10 January, 12:00).
  for (int machine = 1; machine <= 3; ++machine) {
    std::string id;
    for (int i = 0; i < 32; ++i) id += "0" + std::to_string(machine);  // 32 bytes of the machine number, in hex
    Rows("UPDATE reports SET received_at = " + std::to_string(1768046400 + (machine - 1) * 86400) +
         " + id * 0.001 WHERE machine_id = '" + id + "'");
  }

  std::string output;
  ASSERT_EQ(Summary({"--json"}, &output), 0) << output;
  json days = json::parse(output)["Demo"]["days"];
  EXPECT_EQ(days, json::parse(R"({"2026-01-10": {"started": 1, "completed": 1, "completion_rate": 1.0},
                                  "2026-01-11": {"started": 1, "completed": 1, "completion_rate": 1.0},
                                  "2026-01-12": {"started": 1, "completed": 0, "completion_rate": 0.0}})"));
  EXPECT_EQ(json::parse(output)["Demo"]["web_seed_bytes"], std::int64_t{6} << 30) << "exact in JSON";

  // --until takes in the whole of its day.
  ASSERT_EQ(Summary({"--json", "--since", "2026-01-11", "--until", "2026-01-11"}, &output), 0) << output;
  json demo = json::parse(output)["Demo"];
  EXPECT_EQ(demo["started"], 1) << output;
  EXPECT_EQ(demo["completed"], 1) << output;
  EXPECT_EQ(demo["days"].size(), 1u) << output;
  ASSERT_EQ(Summary({"--json", "--since", "2026-01-12"}, &output), 0) << output;
  EXPECT_EQ(json::parse(output)["Demo"]["started"], 1) << output;
  ASSERT_EQ(Summary({"--json", "--until", "2026-01-09"}, &output), 0) << output;
  EXPECT_EQ(json::parse(output), json::object()) << output;

  ASSERT_EQ(Summary({}, &output), 0) << output;
  EXPECT_NE(output.find("bytes from the web seed            6.00 GiB (50.0%)"), std::string::npos) << output;
  EXPECT_NE(output.find("2026-01-12                       1, 0.0%"), std::string::npos) << output;

  for (const char* bad : {"2026-1-12", "2026-02-30", "yesterday", "2026-01-12T00:00"})
    EXPECT_EQ(Summary({"--since", bad}, &output), 2) << bad;
  EXPECT_EQ(Summary({"--since", "2026-01-12", "--until", "2026-01-11"}, &output), 2);
}

TEST_P(ReportStore, TheSummaryReadsNamesInItsOwnCodePage) {
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  // "Привет" from the Windows program packed with code page 1251, and from the Linux one.
  ASSERT_EQ(SendFrame(port, Frame(1, 0x31, "\xcf\xf0\xe8\xe2\xe5\xf2", 0x0419, "")), ".");
  ASSERT_EQ(SendFrame(port, Frame(1, 0x32, "\u041f\u0440\u0438\u0432\u0435\u0442", 0x0419, "")), ".");
  std::string output;
  ASSERT_EQ(Summary({"--json", "--code-page", "1251"}, &output), 0) << output;
  json all = json::parse(output, nullptr, false);
  ASSERT_FALSE(all.is_discarded()) << output;
  ASSERT_EQ(all.size(), 1u) << output;
  EXPECT_EQ(all["\u041f\u0440\u0438\u0432\u0435\u0442"]["started"], 2) << output;
  EXPECT_EQ(Summary({"--code-page", "1200"}, &output), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportStore, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

// Stores written before implausible counts were refused may hold any 64-bit value:
// the sums stop at the largest one instead of wrapping (UBSan catches a wrap).
TEST(ReportSummary, ByteSumsSaturateInsteadOfWrapping) {
  std::vector<StoredReport> reports;
  for (int machine = 0; machine < 3; ++machine) {
    StoredReport start{}, statistics{};
    start.project = statistics.project = "Demo";
    start.machineId = statistics.machineId = std::string(64, static_cast<char>('1' + machine));
    start.kind = 1;
    statistics.kind = 3;
    start.receivedAt = machine * 10.0;
    statistics.receivedAt = machine * 10.0 + 1;
    statistics.hasStatistics = true;
    statistics.webSeedBytes = (std::int64_t{1} << 62) + 1;
    statistics.payloadDownload = INT64_MAX;
    reports.push_back(start);
    reports.push_back(statistics);
  }
  ProjectFigures f = SummariseReports(reports).at("Demo");
  EXPECT_EQ(f.webSeedBytes, INT64_MAX);
  EXPECT_EQ(f.peerBytes, INT64_MAX);
  double share = WebSeedShare(f);
  EXPECT_GE(share, 0.0);
  EXPECT_LE(share, 1.0);
}

// Under commits that never pause, the write-ahead log is copied into the file in
// the background and still starts over: it stays far below what the reports wrote
// into it, every report is kept, and closing the store waits for nothing.
TEST(SqliteStore, TheLogStaysBoundedUnderCommitsThatNeverPause) {
  TempDir dir;
  const std::string file = dir / "reports.db";
  std::string why;
  ASSERT_TRUE(OpenReportStore(file, &why)) << why;
  const std::string statistics = Statistics(false, 60, 4000, 1000);
  std::uintmax_t largestLog = 0;
  constexpr int kBatches = 1000, kPerBatch = 50;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<ReceivedReport> batch;
    for (int i = 0; i < kPerBatch; ++i) {
      Bytes frame = Frame(3, 0x11, "Demo", 1033, statistics);
      // A machine id and nonce of its own for each report, spread over the unique
      // key's index as real machines' are.
      std::uint32_t n = static_cast<std::uint32_t>(b * kPerBatch + i) * 2654435761u;
      for (int k = 0; k < 4; ++k) frame[8 + k] = frame[20 + k] = static_cast<std::uint8_t>(n >> (8 * k));
      batch.push_back({frame, {"127.0.0.1:1", "127.0.0.2:2", true, Now()}});
    }
    ASSERT_TRUE(StoreReports(batch, &why)) << why;
    std::error_code ignored;
    largestLog = std::max<std::uintmax_t>(largestLog, std::filesystem::file_size(file + "-wal", ignored));
  }
  CloseReportStore();

  Database db;
  std::vector<SqlRow> rows;
  ASSERT_TRUE(OpenDatabase(file, &db, &why) && RunSql(db, "SELECT count(*) FROM reports", {}, &rows, &why)) << why;
  CloseDatabase(db);
  EXPECT_EQ(rows.at(0).at(0), std::to_string(kBatches * kPerBatch));
  EXPECT_LT(largestLog, 48u << 20) << "the log never started over";
}

}  // namespace
