// zendrel-collector as makers and tests use it: what it answers, what it writes,
// and that broken or many clients do not stop it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <set>
#include <thread>

#include "reporting/report_frame.h"
#include "reporting/statistics_report.h"
#include "tests/reporting/collector_process.h"
#include "tests/reporting/report_test_state.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(std::uint32_t kind, const std::string& project, const void* payload, std::uint32_t length) {
  UseTorrentAndProject(project);
  return BuildReportFrame(kind, payload, length);
}

class Collector : public ::testing::Test {
 protected:
  void SetUp() override { UseKnownMachineId(); }

  std::unique_ptr<CollectorProcess> Start(const std::vector<std::string>& extra = {}) {
    auto collector = std::make_unique<CollectorProcess>(dir.path(), std::vector<std::string>{"127.0.0.1:0"}, extra);
    EXPECT_TRUE(collector->ok()) << collector->Messages();
    return collector;
  }

  // Waits for `count` reports and returns them.
  std::vector<nlohmann::json> ReportsWhenThereAre(const CollectorProcess& collector, std::size_t count) {
    collector.WaitForReport([&](const nlohmann::json&) { return collector.Reports().size() >= count; }, 20);
    return collector.Reports();
  }

  TempDir dir;
};

TEST_F(Collector, DecodesEachKindWithTheProgramsOwnNames) {
  auto collector = Start();
  std::uint16_t port = collector->Ports().at(0);

  torrent_status s{};
  s.progress = 0.5f;
  s.total_wanted = 5718671360;
  s.total_wanted_done = 2411724800;
  s.num_complete = -1;
  s.download_rate = 256512.0f;
  s.has_incoming = true;
  std::uint8_t statistics[kStatisticsPayloadBytes];
  BuildStatisticsPayload(s, true, {}, statistics);

  ASSERT_EQ(SendFrame(port, Frame(1, "Demo", nullptr, 0)), ".");
  ASSERT_EQ(SendFrame(port, Frame(3, "Demo", statistics, sizeof statistics)), ".");
  ASSERT_EQ(SendFrame(port, Frame(2, "Caf\xe9 \"Q\"", "1 1 37 0 0", 10)), ".");

  auto reports = ReportsWhenThereAre(*collector, 3);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) {
    EXPECT_EQ(r["machineId"], "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    EXPECT_EQ(r["torrentId"], "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3000000000000000000000000");
    EXPECT_EQ(r["fixed"], 1);
    EXPECT_EQ(r["answered"], true);
  }
  EXPECT_EQ(reports[0]["kind"], "start");
  EXPECT_EQ(reports[0]["project"], "Demo");
  EXPECT_EQ(reports[0]["payloadLength"], 0);

  const auto& st = reports[1]["statistics"];
  EXPECT_EQ(reports[1]["kind"], "statistics");
  EXPECT_EQ(st["recordLength"], 216);
  EXPECT_EQ(st["forced"], 1);
  EXPECT_EQ(st["webSeedBytes"], 0);
  EXPECT_EQ(st["ownBlockBytes"], 0);
  EXPECT_EQ(st["total_wanted"], 5718671360);
  EXPECT_EQ(st["total_wanted_done"], 2411724800);
  EXPECT_EQ(st["num_complete"], -1);
  EXPECT_EQ(st["progress"], 0.5);
  EXPECT_EQ(st["download_rate"], 256512.0);
  EXPECT_EQ(st["has_incoming"], 1);
  EXPECT_EQ(st["padding"], 0);
  EXPECT_EQ(st.size(), 43u);  // every field of the record, by name

  EXPECT_EQ(reports[2]["kind"], "outcome");
  EXPECT_EQ(reports[2]["project"], "Caf\u00e9 \"Q\"");
  EXPECT_EQ(reports[2]["text"], "1 1 37 0 0");
  EXPECT_EQ(reports[2]["outcome"],
            nlohmann::json::parse(R"({"outcomeDownloadSeen":1,"outcomePayloadSeen":1,"outcomePercent":37,)"
                                  R"("outcomeCompleted":0,"outcomeInstallLaunched":0})"));
}

TEST_F(Collector, MalformedFramesAreClosedWithoutAnswerAndWithoutALine) {
  auto collector = Start({"--max-bytes", "4096"});
  std::uint16_t port = collector->Ports().at(0);
  Bytes good = Frame(2, "Demo", "0 0 0 0 0", 9);

  auto with = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    Bytes frame = good;
    std::copy(bytes.begin(), bytes.end(), frame.begin() + offset);
    return frame;
  };
  Bytes noNameEnd = good;
  std::fill(noNameEnd.begin() + 96, noNameEnd.end() - 1, 'n');
  Bytes noPayloadEnd = good;
  noPayloadEnd.back() = '!';
  Bytes oversized = with(4, {0x88, 0x13, 0, 0});  // says 5000 bytes
  oversized.resize(5000, 0);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"wrong magic", with(0, {'Q', 'M', 'X', 0})},
      {"wrong tag", with(16, {'K', 'V', 'X', 0})},
      {"length below a frame", with(4, {50, 0, 0, 0})},
      {"length above the cap", oversized},
      {"project name without its end", noNameEnd},
      {"payload without its zero byte", noPayloadEnd},
      {"truncated", Bytes(good.begin(), good.begin() + 60)},
  };
  for (const Case& c : cases) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    if (std::string(c.name) == "truncated") shutdown(fd, SHUT_WR);
    EXPECT_EQ(Answer(fd), "closed") << c.name;
    close(fd);
  }
  ASSERT_EQ(SendFrame(port, good), ".");  // and it still serves
  auto reports = ReportsWhenThereAre(*collector, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["text"], "0 0 0 0 0");
}

TEST_F(Collector, ASlowClientIsDroppedAfterTheReadTimeOutWhileOthersAreServed) {
  auto collector = Start({"--read-timeout", "2"});
  std::uint16_t port = collector->Ports().at(0);
  Bytes good = Frame(1, "Demo", nullptr, 0);
  int slow = Connect(port);
  ASSERT_GE(slow, 0);
  send(slow, good.data(), 30, MSG_NOSIGNAL);  // and then nothing more
  EXPECT_EQ(SendFrame(port, good), ".");
  EXPECT_EQ(Answer(slow), "closed");
  close(slow);
}

TEST_F(Collector, ManyConcurrentClientsAreEachAnsweredAndWritten) {
  auto collector = Start();
  std::uint16_t port = collector->Ports().at(0);
  const int clients = 200;
  std::vector<Bytes> frames;
  for (int i = 0; i < clients; ++i) {
    std::string text = "1 1 " + std::to_string(i % 101) + " 0 0";
    frames.push_back(Frame(2, "client " + std::to_string(i), text.data(), static_cast<std::uint32_t>(text.size())));
  }
  // Every client connects and sends half its frame first, so that all are open at once.
  std::vector<int> fds(clients);
  for (int i = 0; i < clients; ++i) {
    fds[i] = Connect(port);
    ASSERT_GE(fds[i], 0) << i;
    send(fds[i], frames[i].data(), frames[i].size() / 2, MSG_NOSIGNAL);
  }
  std::vector<std::thread> threads;
  std::vector<std::string> answers(clients);
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      send(fds[i], frames[i].data() + frames[i].size() / 2, frames[i].size() - frames[i].size() / 2, MSG_NOSIGNAL);
      answers[i] = Answer(fds[i]);
      close(fds[i]);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "."), clients);

  auto reports = ReportsWhenThereAre(*collector, clients);
  std::set<std::string> projects;
  for (const auto& r : reports) projects.insert(r["project"].get<std::string>());
  EXPECT_EQ(projects.size(), static_cast<std::size_t>(clients));
}

TEST_F(Collector, FaultOptionsMakeAPortMisbehave) {
  std::vector<std::uint16_t> ports;
  for (int attempt = 0; attempt < 20 && ports.size() < 3; ++attempt) {
    std::uint16_t port = FreeTcpPort();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  ASSERT_EQ(ports.size(), 3u);
  std::vector<std::string> listen;
  for (std::uint16_t p : ports) listen.push_back("127.0.0.1:" + std::to_string(p));
  CollectorProcess collector(dir.path(), listen,
                             {"--never-answer", std::to_string(ports[0]), "--wrong-byte", std::to_string(ports[1]),
                              "--close-at-once", std::to_string(ports[2])});
  ASSERT_TRUE(collector.ok()) << collector.Messages();
  Bytes good = Frame(1, "Demo", nullptr, 0);

  int silent = Connect(ports[0]);
  timeval shortWait{2, 0};
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  send(silent, good.data(), good.size(), MSG_NOSIGNAL);
  EXPECT_EQ(Answer(silent), "nothing");
  close(silent);
  EXPECT_EQ(SendFrame(ports[1], good), "x");
  EXPECT_EQ(SendFrame(ports[2], good), "closed");

  // Reports that got in are written, marked as not answered.
  auto reports = ReportsWhenThereAre(collector, 2);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports) EXPECT_EQ(r["answered"], false);
}

TEST_F(Collector, AnAddressThatIsTakenEndsItWithAClearMessage) {
  auto first = Start();
  std::string taken = "127.0.0.1:" + std::to_string(first->Ports().at(0));
  TempDir other;
  CollectorProcess second(other.path(), {taken});
  EXPECT_FALSE(second.ok());
  EXPECT_NE(second.Messages().find("cannot listen on " + taken), std::string::npos) << second.Messages();
  EXPECT_EQ(second.Stop(), 1);
}

}  // namespace
