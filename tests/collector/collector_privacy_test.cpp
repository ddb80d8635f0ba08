// What the collector keeps about a client, and for how long: the address forms of
// --keep-addresses, --keep-days under load (nothing acknowledged and still inside
// its window goes), and `forget` while a load runs, on SQLite and PostgreSQL.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "tests/reporting/collector_process.h"
#include "tests/collector/postgres_server.h"
#include "tests/reporting/report_load.h"
#include "tests/support/temp_dir.h"
#include "collector/address_privacy.h"
#include "collector/store_database.h"

namespace {

std::string Kept(const char* address, std::uint16_t port, AddressKeeping keeping) {
  sockaddr_storage storage{};
  if (std::strchr(address, ':')) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, address, &a->sin6_addr), 1) << address;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address, &a->sin_addr), 1) << address;
  }
  return KeptAddress(reinterpret_cast<const sockaddr*>(&storage), keeping);
}

TEST(KeptAddress, FormsOfEachFamily) {
  struct Case {
    const char* address;
    AddressKeeping keeping;
    const char* kept;
  } cases[] = {
      {"203.0.113.77", AddressKeeping::Short, "203.0.113.0/24"},
      {"203.0.113.77", AddressKeeping::Full, "203.0.113.77:50123"},
      {"203.0.113.77", AddressKeeping::None, ""},
      {"10.255.255.255", AddressKeeping::Short, "10.255.255.0/24"},
      {"2001:db8:abcd:12:34::1", AddressKeeping::Short, "2001:db8:abcd::/48"},
      {"2001:db8:abcd:12:34::1", AddressKeeping::Full, "[2001:db8:abcd:12:34::1]:50123"},
      {"2001:db8:abcd:12:34::1", AddressKeeping::None, ""},
      // A client on a dual-stack listener: its IPv4 network, not ::/48 for everybody.
      {"::ffff:198.51.100.9", AddressKeeping::Short, "198.51.100.0/24"},
      {"::ffff:198.51.100.9", AddressKeeping::Full, "198.51.100.9:50123"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.address, 50123, c.keeping), c.kept) << c.address;
  AddressKeeping keeping;
  EXPECT_FALSE(ParseAddressKeeping("shortened", &keeping));
  EXPECT_TRUE(ParseAddressKeeping("none", &keeping) && keeping == AddressKeeping::None);
}

std::vector<SqlRow> Query(const std::string& where, const std::string& sql, const std::vector<SqlValue>& values = {}) {
  Database db;
  std::string why;
  std::vector<SqlRow> rows;
  EXPECT_TRUE(OpenDatabase(where, &db, &why) && RunSql(db, sql, values, &rows, &why)) << why << " in " << sql;
  CloseDatabase(db);
  return rows;
}

long Count(const std::string& where, const std::string& condition, const std::vector<SqlValue>& values = {}) {
  std::vector<SqlRow> rows = Query(where, "SELECT COUNT(*) FROM reports WHERE " + condition, values);
  return rows.empty() ? -1 : std::stol(rows[0][0].value_or("-1"));
}

// The nonce's first 8 hex digits are its first 4 bytes, lowest first.
std::uint32_t NonceNumber(const std::string& hex) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return n;
}

std::set<std::uint32_t> StoredNumbers(const std::string& where, const std::string& condition = "1 = 1") {
  std::set<std::uint32_t> numbers;
  for (const SqlRow& r : Query(where, "SELECT nonce FROM reports WHERE " + condition)) numbers.insert(NonceNumber(*r[0]));
  return numbers;
}

TEST(CollectorAddresses, KeptInTheStoreAndTheLinesAsAsked) {
  struct Case {
    std::vector<std::string> option;
    std::string kept;  // a prefix for the full form, whose port varies
  } cases[] = {{{}, "127.0.0.0/24"},
               {{"--keep-addresses", "short"}, "127.0.0.0/24"},
               {{"--keep-addresses", "full"}, "127.0.0.9:"},
               {{"--keep-addresses", "none"}, ""}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string where = dir / "reports.db";
    std::vector<std::string> extra = {"--db", where};
    extra.insert(extra.end(), c.option.begin(), c.option.end());
    CollectorProcess collector(dir.path(), {"127.0.0.1:0"}, extra);
    ASSERT_TRUE(collector.ok()) << collector.Messages();
    ASSERT_EQ(SendFrame(collector.Ports().at(0), NumberedFrame(7), "127.0.0.9"), ".");
    std::vector<SqlRow> rows = Query(where, "SELECT peer FROM reports");
    ASSERT_EQ(rows.size(), 1u);
    std::string stored = rows[0][0].value_or("(null)");
    std::vector<nlohmann::json> lines = collector.Reports();
    ASSERT_EQ(lines.size(), 1u);
    std::string line = lines[0]["peer"];
    if (c.kept.back() == ':') {
      EXPECT_EQ(stored.rfind(c.kept, 0), 0u) << stored;
      EXPECT_GT(stored.size(), c.kept.size()) << "no port";
    } else {
      EXPECT_EQ(stored, c.kept);
    }
    EXPECT_EQ(line, stored) << "the JSON line keeps what the store keeps";
  }
}

// Each case runs on a SQLite file and on a PostgreSQL server of its own.
class CollectorPrivacyOnStore : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "SQLite") {
      where = dir / "reports.db";
      return;
    }
    if (PostgresServer::ProgramFolder().empty())
      GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/install-packages installs it)";
    postgres = std::make_unique<PostgresServer>();
    ASSERT_TRUE(postgres->ok()) << postgres->error();
    where = postgres->NewDatabase();
    ASSERT_FALSE(where.empty()) << postgres->error();
  }

  // Each collector in a folder of its own, for its messages and lines.
  std::unique_ptr<CollectorProcess> StartCollector(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--db", where});
    std::string folder = dir / ("collector-" + std::to_string(++collectors));
    std::filesystem::create_directories(folder);
    auto collector = std::make_unique<CollectorProcess>(folder, std::vector<std::string>{"127.0.0.1:0"}, extra);
    EXPECT_TRUE(collector->ok()) << collector->Messages();
    return collector;
  }

  // Stores reports until at least `count` are answered; their numbers.
  std::set<std::uint32_t> Prefill(std::size_t count, std::uint32_t first) {
    auto collector = StartCollector();
    Load load(collector->Ports().at(0), 8, first);
    for (int waited = 0; waited < 600 && load.AckedCount() < count; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    load.Stop();
    collector->Stop();
    return StoredNumbers(where);
  }

  TempDir dir;
  std::unique_ptr<PostgresServer> postgres;
  std::string where;
  int collectors = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

TEST_P(CollectorPrivacyOnStore, ExpiredReportsGoUnderLoadAndNothingElse) {
  // 5,000 reports of three days ago (five of the writer's batches) and some of
  // twelve hours ago, inside a window of one day.
  std::set<std::uint32_t> all = Prefill(5300, 0);
  ASSERT_GE(all.size(), 5300u);
  std::vector<SqlRow> ids = Query(where, "SELECT id FROM reports ORDER BY id LIMIT 1 OFFSET 4999");
  ASSERT_EQ(ids.size(), 1u);
  std::int64_t lastOld = std::stoll(*ids[0][0]);
  Query(where, "UPDATE reports SET received_at = received_at - 3 * 86400 WHERE id <= ?", {SqlInteger(lastOld)});
  Query(where, "UPDATE reports SET received_at = received_at - 43200 WHERE id > ?", {SqlInteger(lastOld)});
  std::set<std::uint32_t> recent = StoredNumbers(where, "id > " + std::to_string(lastOld));
  ASSERT_EQ(Count(where, "received_at < ?", {SqlReal(Now() - 86400)}), 5000);

  auto collector = StartCollector({"--keep-days", "1", "--metrics", "127.0.0.1:0"});
  Load load(collector->Ports().at(0), 8, 1u << 20);
  long old = -1;
  for (int waited = 0; waited < 300 && old != 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    old = Count(where, "received_at < ?", {SqlReal(Now() - 86400)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  load.Stop();
  EXPECT_EQ(old, 0) << "expired reports left";
  EXPECT_GT(load.AckedCount(), 0u) << collector->Messages().substr(0, 3000);

  std::set<std::uint32_t> stored = StoredNumbers(where);
  std::size_t lost = 0;
  for (std::uint32_t n : recent) lost += stored.count(n) == 0;
  for (std::uint32_t n : load.Acked()) lost += stored.count(n) == 0;
  EXPECT_EQ(lost, 0u) << "reports inside the window or acknowledged under load were deleted";
  std::string metrics;
  ASSERT_EQ(HttpGet(collector->MetricsPort(), "/metrics", &metrics), 200);
  EXPECT_NE(metrics.find("zendrel_collector_expired_reports_deleted_total 5000\n"), std::string::npos) << metrics;
  std::printf("[ figures  ] %zu reports acknowledged while 5000 expired ones were deleted\n", load.AckedCount());
}

TEST_P(CollectorPrivacyOnStore, ForgetWhileALoadRunsLeavesTheMachineOutOfTheSummary) {
  constexpr std::uint32_t kForgotten = 0xF0000000u;
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);
  Load load(port, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Three runs of one machine among the load's.
  for (std::uint32_t nonce = kForgotten; nonce < kForgotten + 3; ++nonce)
    ASSERT_EQ(SendFrame(port, NumberedFrame(nonce, kForgotten)), ".");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string output;
  std::string machine = NumberedMachineId(kForgotten);
  ASSERT_EQ(RunProcess({BuiltProgram("zendrel-collector"), "forget", "--machine-id", machine, "--db", where}, &output, 60),
            0) << output;
  EXPECT_EQ(output, "deleted 3 reports of machine " + machine + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  load.Stop();
  EXPECT_GT(load.AckedCount(), 0u);

  EXPECT_EQ(Count(where, "machine_id = ?", {SqlText(machine)}), 0);
  std::set<std::uint32_t> stored = StoredNumbers(where);
  std::size_t lost = 0;
  for (std::uint32_t n : load.Acked()) lost += stored.count(n) == 0;
  EXPECT_EQ(lost, 0u) << "other machines' reports went too";
  ASSERT_EQ(RunProcess({BuiltProgram("zendrel-collector"), "summary", "--db", where, "--json"}, &output, 60), 0)
      << output;
  nlohmann::json summary = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(summary.contains("Faults")) << output;
  EXPECT_EQ(summary["Faults"]["started"], stored.size()) << "the summary counts only the machines still stored";
  // Asked again, nothing is left; a machine id that is not 64 hex digits is refused.
  ASSERT_EQ(RunProcess({BuiltProgram("zendrel-collector"), "forget", "--machine-id", machine, "--db", where}, &output, 60),
            0);
  EXPECT_EQ(output, "deleted 0 reports of machine " + machine + "\n");
  EXPECT_EQ(RunProcess({BuiltProgram("zendrel-collector"), "forget", "--machine-id", "' OR 1=1 --", "--db", where},
                       &output, 60),
            2);
}

INSTANTIATE_TEST_SUITE_P(Stores, CollectorPrivacyOnStore, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
