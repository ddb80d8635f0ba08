// The web-seed fallback for real: the native program against a loopback swarm whose
// only seeder is throttled below 3 KiB/s and an nginx web seed at the build's
// web-seed URL. The web seed comes in when the first two-minute window ends, and a
// later window takes it out again once the seeder is fast. Minutes of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// Waits until the program's log holds a line at which pred turns true; bounded.
template <typename Pred>
bool WaitForLine(const std::string& log, Pred pred, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : StatusLines(ReadFileBytes(log)))
      if (pred(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

TEST(WebSeedScenario, SlowSwarmBringsInTheWebSeedAndAFastOneTakesItOut) {
  TempDir dir;
  SwarmOptions swarmOptions;
  swarmOptions.largeBytes = 8ull * 4194304 + 12345;  // about 38 MB in all: still running two windows on
  swarmOptions.uploadLimit = 1024;
  LoopbackSwarm swarm(dir.path(), swarmOptions);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  WebSeedOptions seedOptions;
  seedOptions.limitRate = 65536;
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

  // Peers alone deliver about 1 KiB/s: the first window's end brings in the web seed.
  ASSERT_TRUE(WaitForLine(o.outputPath, HasMarker, 240)) << ReadFileBytes(o.outputPath);
  std::int64_t servedWhenAdded = webSeed.PartialContentBytes();

  // Now the seeder is fast: the window after brings the web seed out again.
  ASSERT_TRUE(swarm.SetSeederUploadLimit(0, 96 * 1024));
  std::vector<std::string> lines = StatusLines(ReadFileBytes(o.outputPath));
  std::size_t added = lines.size();
  auto removedAfterAdd = [&](const std::string&) {
    std::vector<std::string> now = StatusLines(ReadFileBytes(o.outputPath));
    for (std::size_t i = added; i < now.size(); ++i)
      if (!HasMarker(now[i])) return true;
    return false;
  };
  ASSERT_TRUE(WaitForLine(o.outputPath, removedAfterAdd, 240)) << ReadFileBytes(o.outputPath);

  ASSERT_TRUE(swarm.SetSeederUploadLimit(0, 0));
  ASSERT_TRUE(WaitForText(o.outputPath, kComplete, 240)) << ReadFileBytes(o.outputPath);
  WriteToChild(program, "q");
  ASSERT_EQ(WaitForExit(program, 60), 0) << ReadFileBytes(o.outputPath);

  // Each change came at a window's end: a full window of downloading ticks before
  // the web seed came in, and another before it went.
  lines = StatusLines(ReadFileBytes(o.outputPath));
  std::size_t firstMarked = 0, firstUnmarkedAfter = 0;
  while (firstMarked < lines.size() && !HasMarker(lines[firstMarked])) ++firstMarked;
  firstUnmarkedAfter = firstMarked;
  while (firstUnmarkedAfter < lines.size() && HasMarker(lines[firstUnmarkedAfter])) ++firstUnmarkedAfter;
  EXPECT_GE(firstMarked, 119u);
  EXPECT_GE(firstUnmarkedAfter - firstMarked, 119u);
  for (std::size_t i = firstUnmarkedAfter; i < lines.size(); ++i) EXPECT_FALSE(HasMarker(lines[i])) << lines[i];

  // The web seed served part of the data, none of it before it was added, and the
  // files are whole.
  EXPECT_EQ(servedWhenAdded, 0);
  EXPECT_GT(webSeed.PartialContentBytes(), 1 << 20) << webSeed.AccessLog();
  for (const std::string& file : ListFiles(swarm.dataFolder()))
    EXPECT_TRUE(FilesEqual(swarm.dataFolder() + "/" + file, target + "/Demo/" + file)) << file;
}

}  // namespace
