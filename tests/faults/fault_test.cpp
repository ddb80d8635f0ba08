// The real programs on loopback under faults: the downloader killed at random
// points and started again, and report servers that hang, reset the connection or
// answer the wrong byte. Each prints the figures it measured.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "deployment_settings.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const char kComplete[] = "Download Complete. Please press Install.";
const char kSending[] = "Sending the usage report...";

// Lines the program logged so far that show its window (one a tick).
int WindowLines(const std::string& log) {
  int n = 0;
  std::istringstream in(ReadFileBytes(log));
  for (std::string line; std::getline(in, line);)
    if (line.find(" Downloader | ") != std::string::npos) ++n;
  return n;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(cwd);
    fs::create_directories(target);
    fs::create_directories(dir / "program");
  }

  void StartSwarm(const SwarmOptions& options) {
    fs::create_directories(dir / "swarm");
    swarm = std::make_unique<LoopbackSwarm>(dir / "swarm", options);
    ASSERT_TRUE(swarm->ok()) << swarm->error();
    ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", swarm->torrentPath}));
  }

  // The program with a home of its own and an empty working folder, so that
  // anything it writes outside the chosen folder shows.
  ChildProcess StartProgram(const std::string& log) {
    ProcessOptions o;
    o.stdinText = target + "\n";
    o.closeStdin = false;
    o.outputPath = log;
    o.workingDirectory = cwd;
    o.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
    return StartProcess({exe}, o);
  }

  void ExpectSameFilesAsSeeder() { EXPECT_EQ(FolderDifference(swarm->dataFolder(), target + "/Demo"), ""); }

  std::int64_t DataBytes() { return TotalFileBytes(swarm->dataFolder()); }

  TempDir dir;
  std::string home = dir / "home";
  std::string cwd = dir / "cwd";
  std::string target = dir / "target";
  std::string exe = dir / "program/ZendrelDownloader";
  std::unique_ptr<LoopbackSwarm> swarm;
};

// Bytes in flight that one kill may cost: the requests outstanding at 3 MiB/s and
// the pieces not yet whole (the data is 24 MiB; restarting from nothing costs it all).
constexpr std::int64_t kMostRefetchedPerKill = 6 << 20;

// Ten kills at random points of a download, then a run to the end: the files are
// whole and byte-identical, nothing was written outside the folder but the machine
// id, and the bytes fetched a second time are counted.
TEST_F(Faults, TenKillsAtRandomPointsThenAFullRunEndByteIdentical) {
  SwarmOptions options;
  options.largeBytes = 6ull * 4194304 + 12345;
  options.uploadLimit = 3 << 20;  // some seconds of download to cut into
  StartSwarm(options);
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::printf("kill points from seed %u\n", seed);

  int killedWhileDownloading = 0;
  for (int run = 1; run <= 10; ++run) {
    std::string log = dir / ("run-" + std::to_string(run) + ".log");
    ChildProcess program = StartProgram(log);
    // Anywhere from the folder question's answer to well into the download; every
    // other run waits for the download to be under way first, so that kills do
    // land mid-download however fast this machine is today. A run that finds little
    // left after the last kill may finish before its first tick shows the download.
    bool finished = false;
    if (run % 2 == 0) {
      int seen = WaitForAnyText(log, {"Downloading... (", kComplete}, 60);
      ASSERT_NE(seen, -1) << ReadFileBytes(log);
      finished = seen == 1;
    }
    int delayMs = finished ? 0 : std::uniform_int_distribution<int>(0, run % 2 == 0 ? 1500 : 6000)(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    int status = 0;
    ASSERT_FALSE(ChildHasEnded(program, &status)) << ReadFileBytes(log);
    kill(program.pid, SIGKILL);
    WaitForExit(program, 30);
    std::string shown = ReadFileBytes(log);
    std::size_t last = shown.rfind(" Downloader | ");
    std::string lastLine = last == std::string::npos ? "(no window yet)" : shown.substr(last, 60);
    bool downloading = shown.find("Downloading... (") != std::string::npos && shown.find(kComplete) == std::string::npos;
    if (downloading) ++killedWhileDownloading;
    std::printf("run %d killed after %d ms: %s\n", run, delayMs, lastLine.c_str());
    if (shown.find(kComplete) != std::string::npos) break;  // nothing left to cut short
  }

  ChildProcess program = StartProgram(dir / "full.log");
  ASSERT_TRUE(WaitForText(dir / "full.log", kComplete, 240)) << ReadFileBytes(dir / "full.log");
  WriteToChild(program, "q");
  ASSERT_EQ(WaitForExit(program, 60), 0);

  ExpectSameFilesAsSeeder();
  EXPECT_EQ(ListFiles(home), std::vector<std::string>{".config/Zendrel/Core/machineid"});
  EXPECT_EQ(ListFiles(cwd), std::vector<std::string>{});
  EXPECT_EQ(ListFiles(dir / "program"), std::vector<std::string>{"ZendrelDownloader"});

  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the seeder's count catches up
  std::int64_t sent = swarm->SeederUploaded(0);
  std::int64_t size = DataBytes();
  std::printf("killed while downloading: %d of 10; data %lld bytes, seeder sent %lld, fetched again %lld (%.1f%%)\n",
              killedWhileDownloading, static_cast<long long>(size), static_cast<long long>(sent),
              static_cast<long long>(sent - size), 100.0 * static_cast<double>(sent - size) / static_cast<double>(size));
  RecordProperty("fetched_again_bytes", std::to_string(sent - size));
  EXPECT_GE(killedWhileDownloading, 1) << "no kill landed during the download";
  EXPECT_GE(sent, size);
  // What a kill costs is what was in flight, not what was already on disk: a run
  // that fetched everything again after each kill would exceed this by far.
  EXPECT_LE(sent - size, static_cast<std::int64_t>(killedWhileDownloading) * kMostRefetchedPerKill)
      << "more fetched again than a kill can lose";
}

// Report servers at every endpoint of the build that hang, reset or answer a wrong
// byte: the window keeps ticking, and the outcome report's wait after it closed
// stays within 15 seconds per endpoint.
TEST_F(Faults, HostileReportServersNeitherFreezeTheWindowNorOverrunTheOutcomeWait) {
  struct Endpoint {
    const char* host;
    int port;
    const char* mode;
  };
  const Endpoint endpoints[] = {{ZENDREL_REPORT_HOST_PRIMARY, 80, "hang"},
                                {ZENDREL_REPORT_HOST_SECONDARY, 80, "reset"},
                                {ZENDREL_REPORT_HOST_PRIMARY, 443, "wrong"},
                                {ZENDREL_REPORT_HOST_PRIMARY, 7454, "hang"}};
  std::vector<ChildProcess> servers;
  std::vector<std::string> logs;
  struct StopAll {
    std::vector<ChildProcess>& servers;
    ~StopAll() {
      for (ChildProcess& s : servers) StopProcess(s);
    }
  } stopAll{servers};
  std::string script = std::string(ZENDREL_SOURCE_DIR) + "/tests/faults/hostile_report_server.py";
  for (const Endpoint& e : endpoints) {
    logs.push_back(dir / ("server-" + std::to_string(logs.size()) + ".log"));
    servers.push_back(StartProcess({"/usr/bin/python3", script, e.host, std::to_string(e.port), e.mode, logs.back()}));
    for (int i = 0; i < 200 && ReadFileBytes(logs.back()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string said = ReadFileBytes(logs.back());
    if (said.find("cannot listen") != std::string::npos)
      GTEST_SKIP() << e.host << ":" << e.port << " cannot be taken here (another test run holds it, or ports below "
                   << "1024 need root): " << said;
    ASSERT_EQ(said, "listening\n");
  }

  SwarmOptions options;
  options.largeBytes = 4ull * 4194304;
  options.uploadLimit = 1 << 20;  // a download of some seconds, with the window ticking
  StartSwarm(options);
  std::string log = dir / "downloader.log";
  ChildProcess program = StartProgram(log);

  // Watch the ticks arrive: the longest pause between two of them while the start
  // and statistics reports are stuck at the servers.
  int lines = 0;
  double longestPause = 0;
  Clock::time_point lastLineAt = Clock::now();
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (ReadFileBytes(log).find(kComplete) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int now = WindowLines(log);
    if (now != lines) {
      if (lines > 0)
        longestPause = std::max(longestPause, std::chrono::duration<double>(Clock::now() - lastLineAt).count());
      lines = now;
      lastLineAt = Clock::now();
    }
  }
  ASSERT_NE(ReadFileBytes(log).find(kComplete), std::string::npos) << ReadFileBytes(log);
  std::printf("window lines: %d, longest pause between two: %.2f s\n", lines, longestPause);
  EXPECT_GE(lines, 5);
  EXPECT_LT(longestPause, 3.0) << "the window stood still";

  Clock::time_point closed = Clock::now();
  WriteToChild(program, "q");
  ASSERT_TRUE(WaitForText(log, kSending, 10)) << ReadFileBytes(log);
  ASSERT_EQ(WaitForExit(program, 120), 0) << ReadFileBytes(log);
  double wait = std::chrono::duration<double>(Clock::now() - closed).count();
  std::printf("outcome report: the program ended %.2f s after the window closed\n", wait);
  // Two hanging endpoints cost 15 s each; the reset and the wrong byte cost nothing.
  EXPECT_GE(wait, 29.0);
  EXPECT_LT(wait, 2 * 15 + 10.0);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    std::istringstream in(ReadFileBytes(logs[i]));
    for (std::string word, mode; in >> word;) {
      if (word != "connection") continue;
      double seconds = 0;
      long bytes = 0;
      in >> mode >> seconds >> bytes;
      std::printf("endpoint %zu (%s): a connection held %.2f s, %ld bytes received\n", i + 1, mode.c_str(), seconds,
                  bytes);
      EXPECT_LT(seconds, 15.0 + 3.0) << "endpoint " << i + 1;
    }
  }
}

// Trackers that answer garbage, a string claiming 999999999 bytes, a 32 MiB body
// or a slow drip, before the one good tracker; peers that send garbage after the
// handshake, a huge length prefix, another info-hash or a slow drip, beside the
// good seeder. The program stays up and completes, byte-identical, from the seeder.
TEST_F(Faults, HostileTrackersAndPeersNeitherStopTheProgramNorKeepItFromTheGoodSeeder) {
  SwarmOptions options;
  options.uploadLimit = 512 << 10;  // half a minute of download: time for every peer to be tried
  StartSwarm(options);
  std::string seederLog = ReadFileBytes(dir / "swarm/seeder-0.log");
  std::size_t at = seederLog.find("seeding ");
  ASSERT_NE(at, std::string::npos) << seederLog;
  std::string goodPeer = "127.0.0.2:" + std::to_string(std::atoi(seederLog.c_str() + at + 8));

  std::string hostileLog = dir / "hostile.log";
  ChildProcess hostile = StartProcess({"/usr/bin/python3", std::string(ZENDREL_SOURCE_DIR) + "/tests/faults/hostile_swarm.py",
                                       swarm->infoHash, goodPeer, hostileLog});
  struct Stop {
    ChildProcess& process;
    ~Stop() { StopProcess(process); }
  } stopHostile{hostile};
  ASSERT_TRUE(WaitForText(hostileLog, "ready", 30)) << ReadFileBytes(hostileLog);
  std::string trackers;
  for (const char* kind : {"garbage", "huge", "oversized", "drip", "good"}) {
    std::string said = ReadFileBytes(hostileLog);
    std::size_t line = said.find(std::string("tracker ") + kind + " ");
    ASSERT_NE(line, std::string::npos) << said;
    int port = std::atoi(said.c_str() + line + 9 + std::strlen(kind));
    trackers += (trackers.empty() ? "" : ",") + std::string("http://127.0.0.1:") + std::to_string(port) + "/announce";
  }
  std::string torrent = dir / "hostile.torrent";
  std::string made;
  ASSERT_EQ(0, RunProcess({BuiltProgram("zendrel-seeder"), "make-torrent", "--data", swarm->dataFolder(), "--tracker",
                           trackers, "--out", torrent}, &made));
  ASSERT_EQ(made.substr(0, 40), swarm->infoHash);  // the trackers are outside the info dictionary
  ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", torrent}));

  Clock::time_point started = Clock::now();
  std::string log = dir / "downloader.log";
  ChildProcess program = StartProgram(log);
  auto deadline = started + std::chrono::seconds(240);
  int status = 0;
  while (ReadFileBytes(log).find(kComplete) == std::string::npos && Clock::now() < deadline) {
    ASSERT_FALSE(ChildHasEnded(program, &status)) << "the program ended: " << ReadFileBytes(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_NE(ReadFileBytes(log).find(kComplete), std::string::npos) << ReadFileBytes(hostileLog);
  std::printf("complete after %.1f s; the hostile side saw:\n%s",
              std::chrono::duration<double>(Clock::now() - started).count(), ReadFileBytes(hostileLog).c_str());
  WriteToChild(program, "q");
  ASSERT_EQ(WaitForExit(program, 60), 0);
  ExpectSameFilesAsSeeder();
  std::string seen = ReadFileBytes(hostileLog);
  EXPECT_NE(seen.find("announce to good tracker"), std::string::npos);
  EXPECT_NE(seen.find("peer reached"), std::string::npos) << "no hostile peer was tried";
}

// Seeders whose request queue is full: one that rejects what it cannot hold, alone;
// one that drops it without a word, beside an honest seeder. Each time the program
// ends with the whole data, byte-identical; how long it took is printed (the bench's
// --seeder-max-queue shows the tail itself).
TEST_F(Faults, SeedersThatRejectOrDropRequestsPastAFullQueueStillDeliverEveryByte) {
  struct Case {
    const char* what;
    bool drops;
    int seeders;
  };
  for (const Case& c : {Case{"rejecting seeder alone", false, 1}, Case{"dropping seeder beside an honest one", true, 2}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::create_directories(target);
    SwarmOptions options;
    options.largeBytes = 6ull * 4194304;
    options.seeders = c.seeders;
    options.firstSeederHeldRequests = 16;
    options.firstSeederDropsTheRest = c.drops;
    StartSwarm(options);
    Clock::time_point started = Clock::now();
    std::string log = dir / (std::string("full-queue-") + (c.drops ? "drop" : "reject") + ".log");
    ChildProcess program = StartProgram(log);
    ASSERT_TRUE(WaitForText(log, kComplete, 240)) << ReadFileBytes(log);
    std::printf("%s: complete after %.1f s\n", c.what, std::chrono::duration<double>(Clock::now() - started).count());
    WriteToChild(program, "q");
    ASSERT_EQ(WaitForExit(program, 60), 0);
    ExpectSameFilesAsSeeder();
    swarm.reset();
  }
}

}  // namespace
