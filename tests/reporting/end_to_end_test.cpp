// The native program's reports, end to end: a swarm on loopback, the program as a
// user runs it, and zendrel-collector on the report addresses of this build.
// Other tests may run the program at the same time and report to the same
// collector, so reports are matched by torrent id, never counted as a whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "deployment_settings.h"
#include "tests/reporting/collector_process.h"
#include "tests/reporting/user_store_fixture.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/swarm.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<std::string> ReportAddresses() {
  const std::string primary = ZENDREL_REPORT_HOST_PRIMARY, secondary = ZENDREL_REPORT_HOST_SECONDARY;
  return {primary + ":80", secondary + ":80", primary + ":443", primary + ":7454"};
}

bool IsLoopbackAddress(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

class ProgramReports : public UserStoreTest {
 protected:
  void SetUp() override {
    // A build that reports to real hosts would have the program send there.
    if (!IsLoopbackAddress(ZENDREL_REPORT_HOST_PRIMARY) || !IsLoopbackAddress(ZENDREL_REPORT_HOST_SECONDARY))
      GTEST_SKIP() << "this build's report hosts are not loopback addresses; configure it as scripts/build does";
    UserStoreTest::SetUp();  // the program inherits the private user store
    const char* lang = std::getenv("LANG");
    savedLang_ = lang ? lang : "";
    hadLang_ = lang != nullptr;
    setenv("LANG", "de_DE.UTF-8", 1);  // the program reports it as LCID 0x0407
    unsetenv("LC_ALL");
    collector = std::make_unique<CollectorProcess>(dir.path(), ReportAddresses());
    ASSERT_TRUE(collector->ok()) << "zendrel-collector could not take this build's report addresses: "
                                 << collector->Messages();
  }
  void TearDown() override {
    if (!collector) return;  // skipped
    hadLang_ ? setenv("LANG", savedLang_.c_str(), 1) : unsetenv("LANG");
    collector.reset();
    UserStoreTest::TearDown();
  }

  // The reports of one torrent, in the order they arrived.
  std::vector<json> ReportsOf(const std::string& infoHash) {
    std::vector<json> mine;
    for (const json& r : collector->Reports())
      if (r["torrentId"] == infoHash + std::string(24, '0')) mine.push_back(r);
    return mine;
  }

  // Waits until the torrent has an outcome report and at least the given number
  // of statistics reports, and a little longer for stragglers.
  std::vector<json> ReportsThroughOutcome(const std::string& infoHash, std::size_t statistics = 0) {
    for (int i = 0; i < 150; ++i) {
      std::vector<json> mine = ReportsOf(infoHash);
      if (Of(mine, "outcome").size() == 1 && Of(mine, "statistics").size() >= statistics) break;
      SleepMilliseconds(100);
    }
    SleepMilliseconds(500);
    return ReportsOf(infoHash);
  }

  static std::vector<json> Of(const std::vector<json>& reports, const std::string& kind) {
    std::vector<json> found;
    for (const json& r : reports)
      if (r["kind"] == kind) found.push_back(r);
    return found;
  }

  // Kinds and how many of each, in the order start, statistics, outcome.
  static std::string Count(const std::vector<json>& reports) {
    std::string counts;
    for (const char* kind : {"start", "statistics", "outcome"})
      counts += std::string(counts.empty() ? "" : " ") + kind + "=" + std::to_string(Of(reports, kind).size());
    return counts;
  }

  std::string Pack(const LoopbackSwarm& swarm, const std::string& project) {
    std::string exe = dir / "ZendrelDownloader";
    EXPECT_EQ(0, PackDownloader(exe, {project, true, "Demo\\setup.exe", swarm.torrentPath}));
    return exe;
  }

  std::unique_ptr<CollectorProcess> collector;

 private:
  std::string savedLang_;
  bool hadLang_ = false;
};

TEST_F(ProgramReports, AFailedPayloadSendsNothingAndMakesNoMachineId) {
  DownloaderRun run = RunDownloaderWithInput(BuiltProgram("ZendrelDownloader"), "\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_NE(run.output.find("ZendrelDownloader Error"), std::string::npos) << run.output;
  // Every report carries the machine id, so a run that built none never made one.
  EXPECT_FALSE(fs::exists(MachineIdFile()));
  for (const json& r : collector->Reports())
    EXPECT_FALSE(r["project"] == "" && r["torrentId"] == std::string(64, '0')) << r.dump();
}

TEST_F(ProgramReports, ACancelledFolderQuestionSendsStartAndOutcomeOnly) {
  SwarmOptions options;
  options.seeders = 0;
  fs::create_directories(dir / "swarm");
  LoopbackSwarm swarm(dir / "swarm", options);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  std::string exe = Pack(swarm, "Cancelled Demo");

  // The person answers the question after a moment, as people do: the start report,
  // which nothing waits for, has then left. The end of input cancels the question.
  ProcessOptions o;
  o.closeStdin = false;
  ChildProcess program = StartProcess({exe}, o);
  ASSERT_GT(program.pid, 0);
  for (int i = 0; i < 100 && Of(ReportsOf(swarm.infoHash), "start").empty(); ++i) SleepMilliseconds(50);
  close(program.stdinFd);
  ASSERT_EQ(WaitForExit(program, 60), 0);
  std::vector<json> reports = ReportsThroughOutcome(swarm.infoHash);
  ASSERT_EQ(Count(reports), "start=1 statistics=0 outcome=1");
  EXPECT_EQ(Of(reports, "outcome")[0]["text"], "0 0 0 0 0");
  for (const json& r : reports) {
    EXPECT_EQ(r["project"], "Cancelled Demo");
    EXPECT_EQ(r["locale"], 0x0407);
    EXPECT_EQ(r["machineId"], ReadFileBytes(MachineIdFile()));
  }
}

TEST_F(ProgramReports, AFullDownloadSendsStartStatisticsAndOutcomeWithOneMachineIdAcrossRuns) {
  SwarmOptions options;
  options.uploadLimit = 2 << 20;  // several seconds of downloading ticks
  fs::create_directories(dir / "swarm");
  LoopbackSwarm swarm(dir / "swarm", options);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  std::string exe = Pack(swarm, "Reported Demo");
  fs::create_directories(dir / "target");

  DownloaderRun run = RunDownloadToCompletion(exe, dir / "target");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<json> reports = ReportsThroughOutcome(swarm.infoHash, 2);
  // One statistics report at the first downloading tick, one forced at completion:
  // the download takes far less than the 300 seconds between periodic reports.
  ASSERT_EQ(Count(reports), "start=1 statistics=2 outcome=1");
  std::vector<json> statistics = Of(reports, "statistics");

  const json& first = statistics[0]["statistics"];
  EXPECT_EQ(first["recordLength"], 216);
  EXPECT_EQ(first["forced"], 0);
  EXPECT_LT(first["progress"].get<double>(), 1.0);
  EXPECT_GT(first["total_wanted"].get<std::int64_t>(), 0);
  EXPECT_EQ(first["webSeedActive"], 0);
  EXPECT_EQ(first["webSeedBytes"], 0);

  const json& last = statistics[1]["statistics"];
  EXPECT_EQ(last["forced"], 1);
  EXPECT_EQ(last["progress"], 1.0);
  EXPECT_EQ(last["total_wanted_done"], last["total_wanted"]);
  EXPECT_EQ(last["total_wanted"], first["total_wanted"]);
  EXPECT_GE(last["total_payload_download"].get<std::int64_t>(), last["total_wanted"].get<std::int64_t>());
  // The seeders sit on 127.0.0.2 and up, inside this build's own block: whatever
  // came over connections still open is counted there, and nothing elsewhere.
  EXPECT_LE(last["ownBlockBytes"].get<std::int64_t>(), last["total_payload_download"].get<std::int64_t>());
  EXPECT_EQ(last["reserved"], 0);
  EXPECT_EQ(last["padding"], 0);

  // Completed; the last value says whether the installer was started, which is
  // up to how the run was ended.
  std::string outcome = Of(reports, "outcome")[0]["text"];
  EXPECT_TRUE(outcome == "1 1 100 1 0" || outcome == "1 1 100 1 1") << outcome;

  std::string machineId = ReadFileBytes(MachineIdFile());
  EXPECT_TRUE(IsUpperHex64(machineId)) << machineId;
  for (const json& r : reports) {
    EXPECT_EQ(r["machineId"], machineId);
    EXPECT_EQ(r["project"], "Reported Demo");
    EXPECT_EQ(r["locale"], 0x0407);
    EXPECT_EQ(r["answered"], true);
  }

  // A second run of the same user sends the same machine id: here it finds the
  // data complete and goes straight to completion.
  DownloaderRun again = RunDownloadToCompletion(exe, dir / "target");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  std::vector<json> both;
  for (int i = 0; i < 150 && Of(both, "outcome").size() < 2; ++i) {
    SleepMilliseconds(100);
    both = ReportsOf(swarm.infoHash);
  }
  ASSERT_EQ(Of(both, "outcome").size(), 2u) << Count(both);
  for (std::size_t i = reports.size(); i < both.size(); ++i) EXPECT_EQ(both[i]["machineId"], machineId);
  EXPECT_EQ(ReadFileBytes(MachineIdFile()), machineId);
}

// One downloader per project and user: a second start while the first waits at its
// folder question leaves at once without a report; a different project runs beside
// it; a holder killed with SIGKILL keeps nobody out.
TEST_F(ProgramReports, ASecondStartOfARunningProjectLeavesWithoutAReport) {
  SwarmOptions options;
  options.seeders = 0;
  fs::create_directories(dir / "swarm");
  fs::create_directories(dir / "other-swarm");
  LoopbackSwarm swarm(dir / "swarm", options), otherSwarm(dir / "other-swarm", options);
  ASSERT_TRUE(swarm.ok() && otherSwarm.ok()) << swarm.error() << otherSwarm.error();
  ASSERT_NE(swarm.infoHash, otherSwarm.infoHash);
  std::string exe = Pack(swarm, "Locked Demo");
  fs::create_directories(dir / "other");
  std::string otherExe = dir / "other/ZendrelDownloader";
  ASSERT_EQ(0, PackDownloader(otherExe, {"Other Demo", true, "Demo\\setup.exe", otherSwarm.torrentPath}));
  fs::create_directories(dir / "runtime");
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);

  const char kQuestion[] = "Please select a folder to save temporary install files:";
  auto startWaiting = [&](const std::string& program, const std::string& log) {
    ProcessOptions waiting;
    waiting.closeStdin = false;  // the question waits for an answer
    waiting.outputPath = dir / log;
    return StartProcess({program}, waiting);
  };
  ChildProcess first = startWaiting(exe, "first.log");
  ASSERT_TRUE(WaitForText(dir / "first.log", kQuestion, 30)) << ReadFileBytes(dir / "first.log");

  std::string output;
  EXPECT_EQ(RunProcess({exe}, &output, 30), 0) << output;
  EXPECT_EQ(output, "This project's downloader is already running.\n");

  ChildProcess other = startWaiting(otherExe, "other.log");
  EXPECT_TRUE(WaitForText(dir / "other.log", kQuestion, 30)) << ReadFileBytes(dir / "other.log");

  kill(first.pid, SIGKILL);
  WaitForExit(first, 10);
  ChildProcess after = startWaiting(exe, "after.log");
  EXPECT_TRUE(WaitForText(dir / "after.log", kQuestion, 30)) << ReadFileBytes(dir / "after.log");
  CloseChildInput(after);
  EXPECT_EQ(WaitForExit(after, 60), 0);
  CloseChildInput(other);
  EXPECT_EQ(WaitForExit(other, 60), 0);
  unsetenv("XDG_RUNTIME_DIR");

  // The first start and the one after the kill; the killed one sent no outcome.
  EXPECT_EQ(Count(ReportsThroughOutcome(swarm.infoHash)), "start=2 statistics=0 outcome=1");
  EXPECT_EQ(Count(ReportsThroughOutcome(otherSwarm.infoHash)), "start=1 statistics=0 outcome=1");
}

}  // namespace
