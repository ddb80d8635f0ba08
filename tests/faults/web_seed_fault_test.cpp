// A web seed that serves inverted bytes, answers 404, ignores Range or stalls, at
// the build's web-seed address, each for a torrent of its own, with four programs
// at once. No peer at first: the web seed comes in after the two-minute window,
// and no program may claim completion with wrong data. Then a healthy seeder
// joins each swarm and every program completes with the right bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "deployment_settings.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kComplete[] = "Download Complete. Please press Install.";
const char kWebSeedMarker[] = "KB/s H)";

struct Download {
  std::string name;
  std::unique_ptr<LoopbackSwarm> swarm;
  std::string target;
  std::string log;
  ChildProcess program;
};

bool SameFiles(const Download& d) {
  std::vector<std::string> expected = ListFiles(d.swarm->dataFolder());
  if (ListFiles(d.target + "/" + d.name) != expected) return false;
  for (const std::string& file : expected)
    if (!FilesEqual(d.swarm->dataFolder() + "/" + file, d.target + "/" + d.name + "/" + file)) return false;
  return true;
}

TEST(WebSeedFaults, ABrokenWebSeedNeverBringsAFalseCompletionAndTheSeederStillCompletes) {
  TempDir dir;
  std::string url = ZENDREL_WEB_SEED_URL;  // http://HOST[:PORT]/torrents/
  std::string authority = url.substr(7, url.find('/', 7) - 7);
  std::string host = authority.substr(0, authority.find(':'));
  std::string port = authority.find(':') == std::string::npos ? "80" : authority.substr(authority.find(':') + 1);

  std::vector<Download> downloads;
  std::vector<std::string> seedArgs{"/usr/bin/python3", std::string(ZENDREL_SOURCE_DIR) + "/tests/faults/hostile_web_seed.py",
                                    host, port, dir / "web-seed.log"};
  for (const char* name : {"Flip", "Missing", "NoRange", "Stall"}) {
    Download d;
    d.name = name;
    fs::create_directories(dir / name);
    SwarmOptions options;
    options.name = name;
    options.seeders = 0;
    d.swarm = std::make_unique<LoopbackSwarm>(dir / name, options);
    ASSERT_TRUE(d.swarm->ok()) << d.swarm->error();
    d.target = dir / (std::string(name) + "/target");
    d.log = dir / (std::string(name) + "/downloader.log");
    fs::create_directories(d.target);
    seedArgs.push_back(std::string(name) + "=" + d.swarm->dataFolder());
    downloads.push_back(std::move(d));
  }
  ChildProcess webSeed = StartProcess(seedArgs);
  struct Stop {
    ChildProcess& process;
    ~Stop() { StopProcess(process); }
  } stopWebSeed{webSeed};
  for (int i = 0; i < 200 && ReadFileBytes(dir / "web-seed.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ReadFileBytes(dir / "web-seed.log").find("cannot listen") != std::string::npos)
    GTEST_SKIP() << authority << " cannot be taken (another run holds it, or a port below 1024 needs root): "
                 << ReadFileBytes(dir / "web-seed.log");
  ASSERT_TRUE(WaitForText(dir / "web-seed.log", "listening", 10));

  for (Download& d : downloads) {
    std::string exe = dir / (d.name + "/ZendrelDownloader");
    ASSERT_EQ(0, PackDownloader(exe, {d.name, false, "", d.swarm->torrentPath}));
    ProcessOptions o;
    o.stdinText = d.target + "\n";
    o.closeStdin = false;
    o.outputPath = d.log;
    d.program = StartProcess({exe}, o);
  }
  struct StopPrograms {
    std::vector<Download>& downloads;
    ~StopPrograms() {
      for (Download& d : downloads) StopProcess(d.program);
    }
  } stopPrograms{downloads};

  // The web seed comes in at the end of the first two-minute window.
  for (Download& d : downloads) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(WaitForText(d.log, kWebSeedMarker, 240)) << ReadFileBytes(d.log);
  }
  // Time for the web seed to do its worst; a completion now must be a true one.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  for (Download& d : downloads) {
    SCOPED_TRACE(d.name);
    bool claimed = ReadFileBytes(d.log).find(kComplete) != std::string::npos;
    std::printf("%s: %s before any seeder\n", d.name.c_str(), claimed ? "complete" : "not complete");
    if (claimed) {
      EXPECT_TRUE(SameFiles(d)) << "a false completion";
    }
    if (d.name != "NoRange") {
      EXPECT_FALSE(claimed) << "completed from a broken web seed";
    }
  }

  // A healthy seeder in each swarm: every program completes, with the right bytes.
  for (Download& d : downloads) ASSERT_TRUE(d.swarm->StartSeeder(0)) << d.swarm->error();
  for (Download& d : downloads) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(WaitForText(d.log, kComplete, 180)) << ReadFileBytes(d.log);
    EXPECT_TRUE(SameFiles(d));
    WriteToChild(d.program, "q");
    EXPECT_EQ(WaitForExit(d.program, 60), 0);
  }
  std::string served = ReadFileBytes(dir / "web-seed.log");
  for (const char* request : {"Flip 206", "Missing 404", "NoRange 200", "Stall stall"})
    EXPECT_NE(served.find(request), std::string::npos) << request << " never asked for:\n" << served;
  std::printf("web seed requests:\n%s", served.substr(0, 2000).c_str());
}

}  // namespace
