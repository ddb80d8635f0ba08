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
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "reporting/report_frame.h"
#include "reporting/statistics_report.h"
#include "tests/reporting/collector_process.h"
#include "tests/reporting/report_frames.h"
#include "tests/reporting/report_test_state.h"
#include "tests/support/temp_dir.h"
#include "collector/frame_reader.h"
#include "collector/report_json.h"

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
  BuildStatisticsPayload(s, true, false, {}, statistics);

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

TEST_F(Collector, NamesAreReadInTheCodePageTheyWerePackedWith) {
  struct Case {
    const char* codePage;
    std::string name;      // as the program sends it
    std::string expected;  // in the JSON line
  };
  const Case cases[] = {
      {"1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "\u041f\u0440\u0438\u0432\u0435\u0442"},  // "Привет" from Windows
      {"1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\u041f\u0440\u0438\u0432\u0435\u0442"},  // and from Linux
      {"1252", "Caf\xc3\xa9", "Caf\u00e9"},  // UTF-8 stays UTF-8, never read byte by byte
      {"1252", "Caf\xe9", "Caf\u00e9"},
      {"932", "\x82\xa0", "\u3042"},  // a double-byte code page
      {"1252", "a\x81" "b", "a\ufffdb"},  // a byte the code page has no character for
  };
  for (const Case& c : cases) {
    TempDir folder;
    CollectorProcess collector(folder.path(), {"127.0.0.1:0"}, {"--code-page", c.codePage});
    ASSERT_TRUE(collector.ok()) << collector.Messages();
    ASSERT_EQ(SendFrame(collector.Ports().at(0), Frame(1, c.name, nullptr, 0)), ".");
    auto reports = ReportsWhenThereAre(collector, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["project"], c.expected) << c.codePage << " " << c.name;
  }
}

TEST_F(Collector, ADatabasePasswordIsNeverShown) {
  const std::string addresses[] = {"postgresql://maker:s3cret@127.0.0.1:1/reports",
                                   "postgresql://maker@127.0.0.1:1/reports?sslmode=disable&password=s3cret"};
  for (const std::string& address : addresses) {
    TempDir folder;
    CollectorProcess collector(folder.path(), {"127.0.0.1:0"}, {"--db", address});
    EXPECT_FALSE(collector.ok());
    std::string messages = collector.Messages();
    EXPECT_EQ(messages.find("s3cret"), std::string::npos) << messages;
    EXPECT_NE(messages.find("carries a password"), std::string::npos) << messages;
    EXPECT_NE(messages.find("cannot open the report store postgresql://maker"), std::string::npos) << messages;
    EXPECT_NE(messages.find("***"), std::string::npos) << messages;
    std::string output;
    EXPECT_EQ(RunProcess({BuiltProgram("zendrel-collector"), "summary", "--db", address}, &output, 30), 1);
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
    EXPECT_NE(output.find("***"), std::string::npos) << output;
  }
}

TEST_F(Collector, MalformedFramesAreClosedWithoutAnswerAndWithoutALine) {
  auto collector = Start({"--max-bytes", "400"});
  std::uint16_t port = collector->Ports().at(0);
  Bytes good = Frame(2, "Demo", "0 0 0 0 0", 9);

  auto with = [](Bytes frame, std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), frame.begin() + offset);
    return frame;
  };
  Bytes noNameEnd = good;
  std::fill(noNameEnd.begin() + kFrameProjectNameAt, noNameEnd.end() - 1, 'n');
  Bytes noPayloadEnd = good;
  noPayloadEnd.back() = '!';
  Bytes oversized = with(good, kFrameLengthAt, {0xF4, 0x01, 0, 0});  // says 500 bytes, a length the program could send
  oversized.resize(500, 0);
  std::uint8_t statistics[kStatisticsPayloadBytes + 1] = {kStatisticsRecordBytes};
  // A statistics report with one field's bytes replaced.
  auto withField = [&](StatisticsField field, std::vector<std::uint8_t> bytes) {
    Bytes frame = Frame(3, "Demo", statistics, kStatisticsPayloadBytes);
    return with(frame, StatisticsFieldOffset(frame, field), bytes);
  };

  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"wrong magic", with(good, kFrameMagicAt, {'Q', 'M', 'X', 0})},
      {"wrong tag", with(good, kFrameTagAt, {'K', 'V', 'X', 0})},
      {"length below a frame", with(good, kFrameLengthAt, {50, 0, 0, 0})},
      {"length above the cap", oversized},
      {"length of 1 MiB", with(good, kFrameLengthAt, {0, 0, 0x10, 0})},
      {"project name without its end", noNameEnd},
      {"project name of 256 bytes", Frame(1, std::string(256, 'n'), nullptr, 0)},
      {"payload without its zero byte", noPayloadEnd},
      {"truncated", Bytes(good.begin(), good.begin() + 60)},
      {"fixed value 0", with(good, kFrameFixedValueAt, {0, 0, 0, 0})},
      {"fixed value 2", with(good, kFrameFixedValueAt, {2, 0, 0, 0})},
      {"kind 0", with(good, kFrameKindAt, {0, 0, 0, 0})},
      {"kind 7", with(good, kFrameKindAt, {7, 0, 0, 0})},
      {"start report with a payload", Frame(1, "Demo", "x", 1)},
      {"statistics of 223 bytes", Frame(3, "Demo", statistics, 223)},
      {"statistics of 225 bytes", Frame(3, "Demo", statistics, 225)},
      {"statistics with length field 212", withField(StatisticsField::recordLength, {212})},
      {"webSeedBytes of 2^50 + 1", withField(StatisticsField::webSeedBytes, {1, 0, 0, 0, 0, 0, 4, 0})},
      {"webSeedBytes of 2^62 + 1", withField(StatisticsField::webSeedBytes, {1, 0, 0, 0, 0, 0, 0, 0x40})},
      {"negative total_download",
       withField(StatisticsField::total_download, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const char* text : {" 1 1 37 0 0", "+1 1 37 0 0", "-1 1 37 0 0", "1  1 37 0 0", "1 1 37 0 0 ", "1 1 37 0",
                           "1 1 37 0 0 0", "1 1 037 0 0", "1 1 37 0 0\n", "1\t1 37 0 0", "1 1 3a 0 0", "",
                           "1 1 2147483648 0 0", "1 1 99999999999 0 0"})
    cases.push_back({"outcome \"" + std::string(text) + "\"", Frame(2, "Demo", text, std::strlen(text))});
  cases.push_back({"outcome with a zero byte", Frame(2, "Demo", "1 1 37 0 0\0", 11)});

  for (const Case& c : cases) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    if (c.name == "truncated") shutdown(fd, SHUT_WR);
    EXPECT_EQ(Answer(fd), "closed") << c.name;
    close(fd);
  }
  // And it still serves, up to the edges of what the program may send.
  ASSERT_EQ(SendFrame(port, good), ".");
  ASSERT_EQ(SendFrame(port, Frame(1, std::string(255, 'n'), nullptr, 0)), ".");
  ASSERT_EQ(SendFrame(port, Frame(2, "Demo", "2147483647 0 100 1 10", 21)), ".");
  ASSERT_EQ(SendFrame(port, withField(StatisticsField::webSeedBytes, {0, 0, 0, 0, 0, 0, 4, 0})), ".");  // 2^50
  auto reports = ReportsWhenThereAre(*collector, 4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0]["text"], "0 0 0 0 0");
  EXPECT_EQ(reports[1]["project"].get<std::string>().size(), 255u);
  EXPECT_EQ(reports[2]["outcome"]["outcomeDownloadSeen"], 2147483647);
}

TEST(CollectorFrameReader, HoldsOnlyWhatArrivedAndNeverMoreThanOneFrame) {
  UseKnownMachineId();
  Bytes frame = Frame(1, std::string(255, 'n'), nullptr, 0);
  ASSERT_EQ(frame.size(), 353u);
  std::string why;
  std::size_t used = 0;

  // A byte at a time: the buffer follows what has arrived, however much the header claims.
  FrameInProgress reading;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    FrameStep step = TakeFrameBytes(&reading, &frame[i], 1, kLargestFrameBytes, &used, &why);
    ASSERT_EQ(used, 1u);
    ASSERT_EQ(step, i + 1 == frame.size() ? FrameStep::Complete : FrameStep::NeedMore) << i;
    ASSERT_LE(reading.bytes.capacity(), std::max<std::size_t>(8, 2 * reading.bytes.size())) << i;
  }
  EXPECT_EQ(reading.bytes, frame);
  EXPECT_LE(reading.bytes.capacity(), frame.size());

  // Bytes after the frame are left where they are.
  Bytes more = frame;
  more.resize(frame.size() + 100, 'x');
  FrameInProgress whole;
  EXPECT_EQ(TakeFrameBytes(&whole, more.data(), more.size(), kLargestFrameBytes, &used, &why), FrameStep::Complete);
  EXPECT_EQ(used, frame.size());

  // A claim beyond the cap is refused on the header alone, holding nothing more.
  for (std::uint32_t claim : {kLargestFrameBytes + 1, 1u << 20, 0xFFFFFFFFu}) {
    Bytes hostile = frame;
    std::memcpy(hostile.data() + kFrameLengthAt, &claim, 4);
    FrameInProgress refused;
    EXPECT_EQ(TakeFrameBytes(&refused, hostile.data(), hostile.size(), kLargestFrameBytes, &used, &why),
              FrameStep::Refused);
    EXPECT_EQ(used, 8u);
    EXPECT_LE(refused.bytes.capacity(), 8u);
    EXPECT_NE(why.find("out of bounds"), std::string::npos) << why;
  }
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
  // Every client connects and sends half its frame first, so that all are open at
  // once; they come from 50 addresses, as many machines' would.
  std::vector<int> fds(clients);
  for (int i = 0; i < clients; ++i) {
    std::string from = "127.0.0." + std::to_string(10 + i % 50);
    fds[i] = Connect(port, from.c_str());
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

TEST_F(Collector, OneAddressCannotLockOthersOut) {
  auto collector = Start({"--max-per-address", "3", "--read-timeout", "30"});
  std::uint16_t port = collector->Ports().at(0);
  Bytes good = Frame(1, "Demo", nullptr, 0);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(Connect(port, "127.0.0.2"));
    ASSERT_GE(idle.back(), 0);
    send(idle.back(), good.data(), 20, MSG_NOSIGNAL);
  }
  EXPECT_EQ(SendFrame(port, good, "127.0.0.2"), "closed");  // a fourth from that address
  EXPECT_EQ(SendFrame(port, good, "127.0.0.1"), ".");
  EXPECT_EQ(SendFrame(port, good, "127.0.0.3"), ".");

  // Once one of its connections has gone, the address gets one again.
  close(idle.back());
  idle.pop_back();
  std::string answer;
  for (int attempt = 0; attempt < 20 && answer != "."; ++attempt) {
    SleepMilliseconds(100);
    answer = SendFrame(port, good, "127.0.0.2");
  }
  EXPECT_EQ(answer, ".");
  for (int fd : idle) close(fd);
}

TEST_F(Collector, AFullTableMakesRoomByClosingItsOldestUnfinishedConnection) {
  // Four addresses hold every place of the table with connections that never send a frame.
  auto collector = Start({"--max-connections", "100", "--max-per-address", "30", "--read-timeout", "60",
                          "--header-timeout", "60"});
  std::uint16_t port = collector->Ports().at(0);
  std::vector<int> idle;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 25; ++i) {
      idle.push_back(Connect(port, from));
      ASSERT_GE(idle.back(), 0);
    }
  SleepMilliseconds(500);  // all accepted
  Bytes good = Frame(1, "Demo", nullptr, 0);
  EXPECT_EQ(SendFrame(port, good, "127.0.0.9"), ".");
  EXPECT_EQ(Answer(idle[0]), "closed");
  // The place it freed is taken by one more idle connection; the next client again
  // makes room by closing the oldest.
  idle.push_back(Connect(port, "127.0.0.6"));
  ASSERT_GE(idle.back(), 0);
  SleepMilliseconds(300);
  EXPECT_EQ(SendFrame(port, good, "127.0.0.10"), ".");
  EXPECT_EQ(Answer(idle[1]), "closed");
  timeval shortWait{0, 300000};
  setsockopt(idle[2], SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  EXPECT_EQ(Answer(idle[2]), "nothing");
  for (int fd : idle) close(fd);
}

TEST_F(Collector, AConnectionWithoutAHeaderIsClosedLongBeforeTheReadTimeOut) {
  auto collector = Start({"--header-timeout", "1", "--read-timeout", "30"});
  std::uint16_t port = collector->Ports().at(0);
  Bytes good = Frame(1, "Demo", nullptr, 0);
  int silent = Connect(port), headerOnly = Connect(port), sevenBytes = Connect(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(headerOnly, 0);
  ASSERT_GE(sevenBytes, 0);
  send(headerOnly, good.data(), 8, MSG_NOSIGNAL);
  send(sevenBytes, good.data(), 7, MSG_NOSIGNAL);
  timeval wait{4, 0};
  for (int fd : {silent, headerOnly, sevenBytes}) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(Answer(silent), "closed");
  EXPECT_EQ(Answer(sevenBytes), "closed");
  EXPECT_EQ(Answer(headerOnly), "nothing");  // its header came in time: the read time-out holds
  send(headerOnly, good.data() + 8, good.size() - 8, MSG_NOSIGNAL);
  EXPECT_EQ(Answer(headerOnly), ".");
  for (int fd : {silent, headerOnly, sevenBytes}) close(fd);
}

TEST_F(Collector, AReportWhoseLineCannotBeWrittenIsNotAcknowledged) {
  auto collector = Start({"--out", "/dev/full"});
  EXPECT_EQ(SendFrame(collector->Ports().at(0), Frame(1, "Demo", nullptr, 0)), "closed");
  EXPECT_NE(collector->Messages().find("cannot be written"), std::string::npos) << collector->Messages();
}

// CPU seconds (user and system) that a process has used so far.
double CpuSeconds(pid_t pid) {
  std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);  // utime and stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(Collector, OutOfDescriptorsItWaitsForOneToBeFreeWithoutSpinning) {
  // 20 descriptors: after the standard ones, the output and the listener, about 15
  // connections fill the process.
  CollectorProcess collector(dir.path(), {"127.0.0.1:0"}, {"--read-timeout", "2"}, {"/usr/bin/prlimit", "--nofile=20:20"});
  ASSERT_TRUE(collector.ok()) << collector.Messages();
  std::uint16_t port = collector.Ports().at(0);
  std::vector<int> idle;
  for (int i = 0; i < 25; ++i) {
    idle.push_back(Connect(port, "127.0.0.2"));
    ASSERT_GE(idle.back(), 0);
  }
  double cpuBefore = CpuSeconds(collector.pid());
  auto started = std::chrono::steady_clock::now();
  int client = Connect(port, "127.0.0.3");
  ASSERT_GE(client, 0);
  timeval longWait{30, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
  Bytes good = Frame(1, "Demo", nullptr, 0);
  send(client, good.data(), good.size(), MSG_NOSIGNAL);
  // Served once the idle connections ahead of it have timed out and freed their descriptors.
  EXPECT_EQ(Answer(client), ".");
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double cpu = CpuSeconds(collector.pid()) - cpuBefore;
  close(client);
  for (int fd : idle) close(fd);
  EXPECT_NE(collector.Messages().find("out of file descriptors"), std::string::npos) << collector.Messages();
  // A poll loop woken by the queued connection again and again takes a whole core;
  // one that waits takes next to nothing.
  EXPECT_LT(cpu, wall / 3) << cpu << " s of CPU in " << wall << " s";
}

TEST(CollectorOptions, BadValuesAreRefusedWithAClearMessage) {
  const std::vector<std::string> cases[] = {
      {"--max-bytes", "4000000000"}, {"--max-bytes", "97"},       {"--max-bytes", "1e3"},
      {"--max-bytes", ""},           {"--read-timeout", "0"},     {"--read-timeout", "soon"},
      {"--read-timeout", "-5"},      {"--max-per-address", "0"},  {"--max-per-address", "+3"}, {"--max-connections", "0"},
      {"--header-timeout", "0"},     {"--code-page", "1200"},     {"--code-page", "65001"},
      {"--never-answer", "70000"},   {"--wrong-byte", " 80"},     {"--close-at-once", "eighty"},
      {"--keep-addresses", "hashed"}, {"--keep-days", "0"},       {"--keep-days", "7d"},
      {"--metrics", "9470"},         {"--metrics", "127.0.0.1:9470s"}, {"--metrics", "127.0.0.1:1,127.0.0.2:2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BuiltProgram("zendrel-collector"), "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), c.begin(), c.end());
    std::string output;
    EXPECT_EQ(RunProcess(argv, &output, 10), 2) << c[0] << " " << c[1];
    EXPECT_NE(output.find("zendrel-collector: " + c[0] + " wants "), std::string::npos) << output;
    EXPECT_NE(output.find("\"" + c[1] + "\""), std::string::npos) << output;
  }
  // Options that are well-formed alone but cannot be met: refused before anything is served.
  const std::vector<std::string> unmet[] = {{"--keep-days", "30"}, {"--metrics", "127.0.0.1:99999"}};
  for (const auto& c : unmet) {
    std::vector<std::string> argv{BuiltProgram("zendrel-collector"), "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), c.begin(), c.end());
    std::string output;
    EXPECT_NE(RunProcess(argv, &output, 10), 0) << c[0];
    EXPECT_EQ(output.find("listening on"), std::string::npos) << output;
  }
}

}  // namespace
