// zendrel-collector while its store fails under load: a PostgreSQL server that
// hangs (SIGSTOP) and is continued, one that is killed and started again, and a
// SQLite file whose write lock another process holds. Senders keep sending
// throughout; afterwards every report the collector answered "." must be in the
// store, and once each unanswered one has been sent again (as the program sends it
// to its next endpoint) every report is there exactly once. While the store is
// down the collector still accepts and reads (a malformed frame is refused at
// once), and it answers "." again soon after the store is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tests/reporting/collector_process.h"
#include "tests/collector/postgres_server.h"
#include "tests/reporting/report_load.h"
#include "wire/report_frame_layout.h"
#include "tests/support/temp_dir.h"
#include "collector/store_database.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class CollectorUnderStoreFaults : public ::testing::Test {
 protected:
  std::unique_ptr<CollectorProcess> StartCollector() {
    auto collector = std::make_unique<CollectorProcess>(dir.path(), std::vector<std::string>{"127.0.0.1:0"},
                                                        std::vector<std::string>{"--db", where});
    EXPECT_TRUE(collector->ok()) << collector->Messages();
    return collector;
  }

  // The numbers of the stored reports, each as often as it is stored.
  std::multiset<std::uint32_t> Stored() {
    Database db;
    std::string why;
    std::vector<SqlRow> rows;
    EXPECT_TRUE(OpenDatabase(where, &db, &why) && RunSql(db, "SELECT nonce FROM reports", {}, &rows, &why)) << why;
    CloseDatabase(db);
    std::multiset<std::uint32_t> numbers;
    for (const SqlRow& r : rows) {
      // The nonce's first 8 hex digits are its first 4 bytes, lowest first.
      std::string hex = r[0].value_or("");
      std::uint32_t n = 0;
      for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      numbers.insert(n);
    }
    return numbers;
  }

  // While the store is down: the collector still takes connections and refuses a
  // malformed frame at once.
  void ExpectStillReading(std::uint16_t port) {
    Bytes broken = NumberedFrame(0);
    broken[kFrameTagAt] = 'X';  // not the KVT tag
    auto start = Clock::now();
    EXPECT_EQ(SendFrame(port, broken), "closed");
    EXPECT_LT(SecondsSince(start), 1.0) << "the loop waits for the store";
  }

  // How long after now the collector answers "." again, sending fresh reports
  // every 20 ms (each with a number far above the load's).
  double SecondsUntilAnswered(std::uint16_t port) {
    auto start = Clock::now();
    for (std::uint32_t n = 1u << 30; SecondsSince(start) < 30; ++n) {
      if (SendFrame(port, NumberedFrame(n)) == ".") {
        probes_.insert(n);
        return SecondsSince(start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Every answered report is stored; the unanswered ones sent again; then every
  // report is stored exactly once.
  void ExpectNothingLostOrDoubled(std::uint16_t port, const Load& load) {
    std::multiset<std::uint32_t> stored = Stored();
    std::size_t lost = 0;
    for (std::uint32_t n : load.Acked()) lost += stored.count(n) == 0;
    EXPECT_EQ(lost, 0u) << "reports answered \".\" but not stored";
    for (std::uint32_t n : load.Unacked()) {
      std::string answer;
      for (int attempt = 0; attempt < 20 && answer != "."; ++attempt) answer = SendFrame(port, NumberedFrame(n));
      EXPECT_EQ(answer, ".") << n;
    }
    stored = Stored();
    std::set<std::uint32_t> distinct(stored.begin(), stored.end());
    EXPECT_EQ(stored.size(), distinct.size()) << "a report stored twice";
    EXPECT_EQ(distinct.size(), load.Sent() + probes_.size());
    std::printf("[ figures  ] %u reports sent, %zu answered at once, %zu sent again\n", load.Sent(),
                load.Acked().size(), load.Unacked().size());
  }

  TempDir dir;
  std::string where;
  std::set<std::uint32_t> probes_;
};

std::unique_ptr<PostgresServer> StartPostgres() {
  if (PostgresServer::ProgramFolder().empty()) return nullptr;
  return std::make_unique<PostgresServer>();
}

TEST_F(CollectorUnderStoreFaults, PostgresHangsMidLoadAndIsContinued) {
  auto postgres = StartPostgres();
  if (!postgres) GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/install-packages installs it)";
  ASSERT_TRUE(postgres->ok()) << postgres->error();
  where = postgres->NewDatabase();
  ASSERT_FALSE(where.empty()) << postgres->error();
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);

  Load load(port, 8);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  postgres->Pause();
  std::size_t ackedAtPause = load.AckedCount();
  // Longer than a statement may take, so that the collector gives the connection up.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ExpectStillReading(port);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  postgres->Resume();
  double back = SecondsUntilAnswered(port);
  std::printf("[ figures  ] answering again %.2f s after the server was continued\n", back);
  EXPECT_GE(back, 0.0);
  EXPECT_LT(back, 5.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();
  EXPECT_GT(load.AckedCount(), ackedAtPause) << "the load was answered again";
  ExpectNothingLostOrDoubled(port, load);
}

TEST_F(CollectorUnderStoreFaults, PostgresIsKilledAndStartedAgain) {
  auto postgres = StartPostgres();
  if (!postgres) GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/install-packages installs it)";
  ASSERT_TRUE(postgres->ok()) << postgres->error();
  where = postgres->NewDatabase();
  ASSERT_FALSE(where.empty()) << postgres->error();
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);

  Load load(port, 8);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  postgres->Kill();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ExpectStillReading(port);
  // Down, each report is refused at once rather than after a connection attempt's time-out.
  auto start = Clock::now();
  EXPECT_EQ(SendFrame(port, NumberedFrame(1u << 29)), "closed");
  EXPECT_LT(SecondsSince(start), 1.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(postgres->Restart()) << postgres->error();
  double back = SecondsUntilAnswered(port);
  std::printf("[ figures  ] answering again %.2f s after the server was ready\n", back);
  EXPECT_GE(back, 0.0);
  EXPECT_LT(back, 5.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();
  // The report refused above, sent again as the program would.
  EXPECT_EQ(SendFrame(port, NumberedFrame(1u << 29)), ".");
  probes_.insert(1u << 29);
  ExpectNothingLostOrDoubled(port, load);
}

TEST_F(CollectorUnderStoreFaults, SqliteIsLockedByAnotherProcess) {
  where = dir / "reports.db";
  auto collector = StartCollector();
  std::uint16_t port = collector->Ports().at(0);

  Load load(port, 8);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Another process opens a write transaction and holds it for 4 s.
  std::string log = dir / "locker.log";
  ProcessOptions options;
  options.outputPath = log;
  ChildProcess locker = StartProcess(
      {"/usr/bin/python3", "-c",
       "import sqlite3, sys, time\n"
       "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
       "db.execute('BEGIN IMMEDIATE')\n"
       "print('locked', flush=True)\n"
       "time.sleep(4)\n"
       "db.execute('ROLLBACK')\n",
       where},
      options);
  ASSERT_TRUE(WaitForText(log, "locked", 30)) << ReadFileBytes(log);
  std::size_t ackedAtLock = load.AckedCount();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ExpectStillReading(port);
  EXPECT_LE(load.AckedCount(), ackedAtLock + 8) << "answered while another process held the lock";
  ASSERT_EQ(WaitForExit(locker, 30), 0) << ReadFileBytes(log);
  double back = SecondsUntilAnswered(port);
  std::printf("[ figures  ] answering again %.2f s after the lock was released\n", back);
  EXPECT_GE(back, 0.0);
  EXPECT_LT(back, 5.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.Stop();
  ExpectNothingLostOrDoubled(port, load);
}

}  // namespace
