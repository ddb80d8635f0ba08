// The web-seed fallback for real: the native program against a loopback swarm whose
// only seeder is throttled below 3 KiB/s and an nginx web seed at the build's
// web-seed URL. The web seed comes in when the first two-minute window ends, and a
// later window takes it out again once the seeder is fast. Minutes of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "deployment_settings.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_seed.h"

namespace fs = std::filesystem;

namespace {

const char kWebSeedMarker[] = "KB/s H)";
const char kComplete[] = "Download Complete. Please press Install.";

// The status lines the program showed, one per tick, as it logs them into a file.
std::vector<std::string> StatusLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find(" | Downloading... (") != std::string::npos) lines.push_back(line);
  return lines;
}

bool HasMarker(const std::string& line) { return line.find(kWebSeedMarker) != std::string::npos; }

// The index of the first line from `from` on whose marker is as asked, or the count.
std::size_t FirstWithMarker(const std::vector<std::string>& lines, bool marked, std::size_t from = 0) {
  while (from < lines.size() && HasMarker(lines[from]) != marked) ++from;
  return from;
}

using Clock = std::chrono::steady_clock;

// Waits until the program's status lines satisfy pred; bounded. Returns when the
// test saw it happen, or nothing after the time-out.
template <typename Pred>
std::optional<Clock::time_point> WaitForStatusLines(const std::string& log, Pred pred, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!pred(StatusLines(ReadFileBytes(log)))) {
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return Clock::now();
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

TEST(WebSeedScenario, SlowSwarmBringsInTheWebSeedAndAFastOneTakesItOut) {
  TempDir dir;
  SwarmOptions swarmOptions;
  swarmOptions.largeBytes = 8ull * 4194304 + 12345;  // about 38 MB in all: still running two windows on
  swarmOptions.uploadLimit = 1024;
  LoopbackSwarm swarm(dir.path(), swarmOptions);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  WebSeedOptions seedOptions;
  // Every answer may start with a second's worth at full speed, so the limit is
  // well below what the web seed should add: some tens of KB a second.
  seedOptions.limitRate = 16384;
  LoopbackWebSeed webSeed(dir.path(), swarm.seedParent, ZENDREL_WEB_SEED_URL, seedOptions);
  ASSERT_TRUE(webSeed.ok()) << webSeed.error();

  std::string exe = dir / "ZendrelDownloader";
  ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", swarm.torrentPath}));
  std::string target = dir / "target";
  fs::create_directories(target);
  ProcessOptions o;
  o.stdinText = target + "\n";
  o.closeStdin = false;
  o.outputPath = dir / "downloader.log";
  ChildProcess program = StartProcess({exe}, o);

  // Peers alone deliver about 1 KiB/s. Well into the first window nobody has asked
  // the web seed for anything; the window's end brings it in. The program's clock
  // decides, so the test measures the windows in time, not in ticks: a busy machine
  // may let the program show fewer status lines than seconds have passed.
  using Lines = std::vector<std::string>;
  auto firstTick = WaitForStatusLines(o.outputPath, [](const Lines& l) { return !l.empty(); }, 120);
  ASSERT_TRUE(firstTick) << ReadFileBytes(o.outputPath);
  std::this_thread::sleep_until(*firstTick + std::chrono::seconds(100));
  Lines early = StatusLines(ReadFileBytes(o.outputPath));
  EXPECT_EQ(FirstWithMarker(early, true), early.size());
  EXPECT_EQ(webSeed.AccessLog(), "");
  auto added = [](const Lines& l) { return FirstWithMarker(l, true) < l.size(); };
  auto addedAt = WaitForStatusLines(o.outputPath, added, 120);
  ASSERT_TRUE(addedAt) << ReadFileBytes(o.outputPath);

  // Now the seeder is fast: a later window's end takes the web seed out again.
  ASSERT_TRUE(swarm.SetSeederUploadLimit(0, 48 * 1024));
  auto removed = [](const Lines& l) { return FirstWithMarker(l, false, FirstWithMarker(l, true)) < l.size(); };
  auto removedAt = WaitForStatusLines(o.outputPath, removed, 240);
  ASSERT_TRUE(removedAt) << ReadFileBytes(o.outputPath);

  ASSERT_TRUE(swarm.SetSeederUploadLimit(0, 0));
  ASSERT_TRUE(WaitForText(o.outputPath, kComplete, 240)) << ReadFileBytes(o.outputPath);
  WriteToChild(program, "q");
  ASSERT_EQ(WaitForExit(program, 60), 0) << ReadFileBytes(o.outputPath);

  // Each change came at a window's end: a full window of downloading after the
  // first downloading tick before the web seed came in, and another before it went
  // (less the test's quarter-second polling and a whole-second clock).
  Lines lines = StatusLines(ReadFileBytes(o.outputPath));
  std::size_t firstMarked = FirstWithMarker(lines, true);
  std::size_t firstUnmarkedAfter = FirstWithMarker(lines, false, firstMarked);
  ASSERT_LT(firstUnmarkedAfter, lines.size());
  std::printf("web seed added at: %s\nremoved at: %s\n", lines[firstMarked].c_str(),
              lines[firstUnmarkedAfter].c_str());
  EXPECT_GE(SecondsBetween(*firstTick, *addedAt), 117.0);
  EXPECT_GE(SecondsBetween(*addedAt, *removedAt), 117.0);
  for (std::size_t i = firstUnmarkedAfter; i < lines.size(); ++i) EXPECT_FALSE(HasMarker(lines[i])) << lines[i];

  // The web seed served part of the data, and the files are whole.
  EXPECT_GT(webSeed.PartialContentBytes(), 1 << 20) << webSeed.AccessLog();
  for (const std::string& file : ListFiles(swarm.dataFolder()))
    EXPECT_TRUE(FilesEqual(swarm.dataFolder() + "/" + file, target + "/Demo/" + file)) << file;
}

}  // namespace
