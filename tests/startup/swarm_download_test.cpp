// Real downloads of the embedded torrent from a swarm on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/downloader.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own seeder and an empty target folder, so the seeder's upload count belongs
// to that test alone.
class SwarmDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    swarm = std::make_unique<LoopbackSwarm>(dir.path());
    ASSERT_TRUE(swarm->ok()) << swarm->error();
    exe = dir / "ZendrelDownloader";
    ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", swarm->torrentPath}));
    target = dir / "target";
    fs::create_directories(target);
  }

  // FolderDifference describes the first mismatch as text, so an empty string means equal folders
  // and a failure shows what differs.
  void ExpectSameFilesAsSeeder() { EXPECT_EQ(FolderDifference(swarm->dataFolder(), target + "/Demo"), ""); }

  // What the seeder has sent, once its once-a-second report has caught up.
  std::int64_t SettledSeederUpload() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return swarm->SeederUploaded(0);
  }

  std::int64_t TotalBytes() { return TotalFileBytes(swarm->dataFolder()); }

  TempDir dir;
  // Declared after dir, so it is destroyed first and the swarm ends before the folder it works in
  // goes away.
  std::unique_ptr<LoopbackSwarm> swarm;
  std::string exe;
  std::string target;
};

TEST_F(SwarmDownload, DownloadsEveryFileByteExactIntoTheChosenFolder) {
  DownloaderRun run = RunDownloadToCompletion(exe, target);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectSameFilesAsSeeder();
}

TEST_F(SwarmDownload, SecondRunChecksTheFolderAndDownloadsNothing) {
  ASSERT_EQ(RunDownloadToCompletion(exe, target).exitCode, 0);
  std::int64_t sentAfterFirst = SettledSeederUpload();
  // Shows that the counter really covers the first download. If it stayed at zero, the equality
  // below would prove nothing.
  ASSERT_GE(sentAfterFirst, TotalBytes());

  DownloaderRun again = RunDownloadToCompletion(exe, target);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(SettledSeederUpload(), sentAfterFirst);
  ExpectSameFilesAsSeeder();
}

TEST_F(SwarmDownload, FolderWithHalfTheDataGetsOnlyWhatIsMissing) {
  fs::copy(swarm->dataFolder(), target + "/Demo", fs::copy_options::recursive);
  std::string big = target + "/Demo/data/archive.bin";
  std::uintmax_t bigSize = fs::file_size(big);
  fs::resize_file(big, bigSize / 2);
  fs::remove(target + "/Demo/data/tiny.bin");
  // The subtraction rounds the missing part up for odd sizes: of 3001 bytes, 1500 are kept and
  // 1501 are missing. The 777 bytes account for the removed tiny.bin.
  std::int64_t missing = static_cast<std::int64_t>(bigSize - bigSize / 2 + 777);

  DownloaderRun run = RunDownloadToCompletion(exe, target);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::int64_t sent = SettledSeederUpload();
  EXPECT_GE(sent, missing);
  // Sending everything again would reach the total, so staying below it shows that the data
  // already present was used.
  EXPECT_LT(sent, TotalBytes());
  ExpectSameFilesAsSeeder();
}

TEST_F(SwarmDownload, CompletesWithEveryListenPortOfTheRangeTaken) {
  std::vector<int> sockets;
  // Takes the nine ports for IPv4 and IPv6 alike, so that neither is left for the downloader to
  // listen on.
  for (int port = 6881; port <= 6889; ++port) {
    int v4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed bind is no test failure: a port that something else already holds is just as
    // unavailable.
    if (bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) listen(v4, 1);
    sockets.push_back(v4);
    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    // Without this option the IPv6 socket would also claim the port for IPv4 and clash with the
    // socket bound above.
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) listen(v6, 1);
    sockets.push_back(v6);
  }
  DownloaderRun run = RunDownloadToCompletion(exe, target);
  // Closed only after the run, so the ports stay taken throughout, and before the fatal check,
  // which would leave the test with them open.
  for (int s : sockets) close(s);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectSameFilesAsSeeder();
}

}  // namespace
