// The one-second tick: title, status line, bar, outcome values and statistics
// reports from one snapshot, in each state of the torrent.
#include <cstdio>
#include <string>

#include "tests/progress/progress_fixture.h"

namespace {

using namespace torrent_state;

struct DownloadingCase {
  const char* what;
  float progress;
  std::int64_t done;
  std::int64_t wanted;
  float rate;
  bool webSeed;
  const char* title;
  const char* status;
  int bar;
};

const DownloadingCase kDownloadingCases[] = {
    {"the worked example", 0.4217f, 2411724800, 5718671360, 256512.0f, true, "[42%] Demo Downloader",
     "Downloading... (42.17%, 2300/5453MB, 250.50KB/s H)", 42},
    // 0.42f is 0.41999998...: the bar truncates the exact product, the title its float.
    {"0.42 as a float", 0.42f, 1048576, 10485760, 0.0f, false, "[42%] Demo Downloader",
     "Downloading... (42.00%, 1/10MB, 0.00KB/s)", 41},
    {"512 bytes a second and a byte short of a megabyte", 0.5f, 1048575, 2097150, 512.0f, false,
     "[50%] Demo Downloader", "Downloading... (50.00%, 0/1MB, 0.50KB/s)", 50},
    {"nearly done prints rounded, the title truncated", 0.99999f, 5718671359, 5718671360, 1536.0f, false,
     "[99%] Demo Downloader", "Downloading... (100.00%, 5453/5453MB, 1.50KB/s)", 99},
    {"nothing yet", 0.0f, 0, 5718671360, 0.0f, false, "[0%] Demo Downloader",
     "Downloading... (0.00%, 0/5453MB, 0.00KB/s)", 0},
    {"beyond 32 bits of megabytes", 0.25f, 1125899906842624, 4503599627370496, 0.0f, false,
     "[25%] Demo Downloader", "Downloading... (25.00%, 1073741824/4294967296MB, 0.00KB/s)", 25},
};

TEST_F(ProgressLogic, DownloadingTickShowsPercentMegabytesRateAndMarker) {
  for (const DownloadingCase& c : kDownloadingCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    webSeedActive = c.webSeed;
    Calls calls = Tick(Snapshot(downloading, c.progress, c.done, c.wanted, c.rate));

    EXPECT_EQ(calls, (Calls{std::string("title ") + c.title, "bar " + std::to_string(c.bar), "repaint"}));
    EXPECT_STREQ(statusText, c.status);
    EXPECT_EQ(statisticsReports, std::vector<bool>{false});
    EXPECT_TRUE(outcomeDownloadSeen);
    EXPECT_EQ(outcomePayloadSeen, c.done != 0);
    EXPECT_EQ(outcomePercent, std::stoi(c.title + 1));
    EXPECT_FALSE(outcomeCompleted);
    EXPECT_EQ(installReady, 0);
  }
}

// What each value of state leads to, from a fresh start.
enum class Shown { Processing, Downloading, Complete };

TEST_F(ProgressLogic, EveryStateValueIsProcessingDownloadingOrComplete) {
  const Shown kByState[] = {Shown::Processing, Shown::Processing, Shown::Processing, Shown::Downloading,
                            Shown::Complete,   Shown::Complete,   Shown::Processing, Shown::Processing};
  for (std::int32_t state = 0; state <= 7; ++state) {
    SCOPED_TRACE("state " + std::to_string(state));
    SetUp();
    Calls calls = Tick(Snapshot(state, 0.4217f, 2411724800, 5718671360, 256512.0f));
    switch (kByState[state]) {
      case Shown::Processing:
        EXPECT_EQ(calls, (Calls{"title [42%] Demo Downloader", "bar 42", "repaint"}));
        EXPECT_STREQ(statusText, "Processing... (42.17%, 2300/5453MB)");
        EXPECT_TRUE(statisticsReports.empty());
        EXPECT_FALSE(outcomeDownloadSeen || outcomePayloadSeen || outcomeCompleted);
        EXPECT_EQ(outcomePercent, 0);
        EXPECT_FALSE(webSeedWindowStarted) << "the web-seed policy ran";
        break;
      case Shown::Downloading:
        EXPECT_STREQ(statusText, "Downloading... (42.17%, 2300/5453MB, 250.50KB/s)");
        EXPECT_TRUE(webSeedWindowStarted) << "the web-seed policy did not run";
        break;
      case Shown::Complete:
        EXPECT_EQ(calls, (Calls{"bar 100", "button Install", "title [Done] Demo Downloader", "repaint"}));
        EXPECT_STREQ(statusText, "Download Complete. Please press Install.");
        EXPECT_EQ(installReady, 1);
        EXPECT_EQ(statisticsReports, std::vector<bool>{true});
        EXPECT_TRUE(outcomeDownloadSeen && outcomePayloadSeen && outcomeCompleted);
        EXPECT_EQ(outcomePercent, 100);
        EXPECT_FALSE(webSeedWindowStarted) << "the web-seed policy ran";
        break;
    }
  }
}

TEST_F(ProgressLogic, CompletionHappensOnceAndLaterChecksStillShow) {
  Tick(Snapshot(downloading, 0.9f, 900, 1000));
  Tick(Snapshot(finished, 1.0f, 1000, 1000));
  ASSERT_EQ(installReady, 1);
  statisticsReports.clear();

  // Further complete snapshots change nothing at all.
  EXPECT_EQ(Tick(Snapshot(seeding, 1.0f, 1000, 1000)), Calls{});
  EXPECT_EQ(Tick(Snapshot(finished, 1.0f, 1000, 1000)), Calls{});
  EXPECT_STREQ(statusText, "Download Complete. Please press Install.");
  EXPECT_TRUE(statisticsReports.empty());

  // The engine checking the files again: the texts and bar follow, the button stays.
  EXPECT_EQ(Tick(Snapshot(checking_files, 0.5f, 0, 3145728)),
            (Calls{"title [50%] Demo Downloader", "bar 50", "repaint"}));
  EXPECT_STREQ(statusText, "Processing... (50.00%, 0/3MB)");
  EXPECT_EQ(installReady, 1);
  EXPECT_EQ(outcomePercent, 100);
  EXPECT_EQ(Tick(Snapshot(seeding, 1.0f, 3145728, 3145728)), Calls{});
  EXPECT_TRUE(statisticsReports.empty());
}

TEST_F(ProgressLogic, OutcomeValuesFollowTheDownloadingTicks) {
  Tick(Snapshot(downloading, 0.37f, 0, 1000));
  EXPECT_TRUE(outcomeDownloadSeen);
  EXPECT_FALSE(outcomePayloadSeen);
  EXPECT_EQ(outcomePercent, 37);

  Tick(Snapshot(downloading, 0.40f, 400, 1000));
  EXPECT_TRUE(outcomePayloadSeen);
  // Payload seen once stays seen; checking ticks leave the percent alone.
  Tick(Snapshot(downloading, 0.0f, 0, 1000));
  Tick(Snapshot(checking_files, 0.8f, 0, 1000));
  EXPECT_TRUE(outcomePayloadSeen);
  EXPECT_EQ(outcomePercent, 0);
  EXPECT_FALSE(outcomeCompleted);
  EXPECT_EQ(statisticsReports, (std::vector<bool>{false, false, false}));
}

TEST_F(ProgressLogic, TorrentNeverAddedShowsProcessingWithZeros) {
  fakeTorrentAdded = false;
  windowCalls.clear();
  UpdateProgress(nullptr);
  EXPECT_EQ(windowCalls, (Calls{"title [0%] Demo Downloader", "bar 0", "repaint"}));
  EXPECT_STREQ(statusText, "Processing... (0.00%, 0/0MB)");
  EXPECT_TRUE(statisticsReports.empty());
}

// A torrent the engine stopped with an error says why on the status line, in the
// system's words, instead of a progress text that no longer moves. Everything
// else of the tick (title, bar, outcome values, reports) goes on as for its state.
TEST_F(ProgressLogic, AnEngineErrorReplacesTheStatusLineAndNothingElse) {
  struct Case {
    const char* what;
    std::int32_t state;
    std::int32_t errorFile;
    const char* error;
    const char* status;
  };
  const Case cases[] = {
      {"disk full while downloading", downloading, 2, "No space left on device",
       "Cannot write the download: No space left on device"},
      {"read-only folder", downloading, 0, "Read-only file system", "Cannot write the download: Read-only file system"},
      {"part file", downloading, torrent_error_file::partfile, "Permission denied",
       "Cannot write the download: Permission denied"},
      {"while checking the files", checking_files, 1, "Permission denied",
       "Cannot write the download: Permission denied"},
      {"no file named: the disk stopped taking data", downloading, torrent_error_file::none,
       "No space left on device", "Cannot write the download: No space left on device"},
      {"the metadata, not a file", downloading, torrent_error_file::metadata, "invalid torrent",
       "The download stopped: invalid torrent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    torrent_status stopped = Snapshot(c.state, 0.4441f, 19 * 1048576, 45 * 1048576, 10.0f);
    std::snprintf(stopped.error, sizeof stopped.error, "%s", c.error);
    stopped.error_file = c.errorFile;
    Calls calls = Tick(stopped);
    EXPECT_EQ(calls, (Calls{"title [44%] Demo Downloader", "bar 44", "repaint"}));
    EXPECT_STREQ(statusText, c.status);
    bool downloadingTick = c.state == downloading;
    EXPECT_EQ(statisticsReports, downloadingTick ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(outcomeDownloadSeen, downloadingTick);
    EXPECT_EQ(outcomePercent, downloadingTick ? 44 : 0);
    EXPECT_EQ(installReady, 0);
  }

  // The engine running again brings the progress text back.
  Tick(Snapshot(downloading, 0.5f, 1048576, 2097152));
  EXPECT_STREQ(statusText, "Downloading... (50.00%, 1/2MB, 0.00KB/s)");
}

TEST_F(ProgressLogic, TickAtWindowEndShowsTheWebSeedItJustAdded) {
  Tick(Snapshot(downloading, 0.01f, 100, 10000000));
  EXPECT_STREQ(statusText, "Downloading... (1.00%, 0/9MB, 0.00KB/s)");
  fakeNow += 120;
  torrent_status slow = Snapshot(downloading, 0.02f, 200, 10000000, 2048.0f);
  slow.total_payload_download = 100000;
  Tick(slow);
  EXPECT_STREQ(statusText, "Downloading... (2.00%, 0/9MB, 2.00KB/s H)");
  EXPECT_EQ(CountFakeEngineCalls(std::string("add_url_seed ") + webSeedUrl), 1);
}

}  // namespace

// The taskbar button follows every tick: the bar's value, red while the engine refuses
// the disk, yellow while paused; at completion the progress goes and the button flashes.
TEST_F(ProgressLogic, TaskbarFollowsTheBarTheErrorAndThePause) {
  struct Case {
    const char* what;
    std::int32_t state;
    bool paused;
    const char* error;
    const char* taskbar;
  };
  const Case kCases[] = {
      {"downloading", downloading, false, "", "taskbar 42 normal"},
      {"checking", checking_files, false, "", "taskbar 42 normal"},
      {"paused", downloading, true, "", "taskbar 42 paused"},
      {"the disk refused, and the engine paused it", downloading, true, "No space left on device", "taskbar 42 error"},
      {"the disk refused while checking", checking_files, false, "Permission denied", "taskbar 42 error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    taskbarCalls.clear();
    torrent_status s = Snapshot(c.state, 0.4217f, 2411724800, 5718671360);
    s.paused = c.paused;
    std::snprintf(s.error, sizeof s.error, "%s", c.error);
    Tick(s);
    EXPECT_EQ(taskbarCalls, Calls{c.taskbar});
  }

  taskbarCalls.clear();
  Tick(Snapshot(finished, 1.0f, 1000, 1000));
  EXPECT_EQ(taskbarCalls, (Calls{"taskbar 100 done", "flash"}));
  // Later complete ticks keep the progress off the button, even after a check set it
  // going again, and flash no more.
  taskbarCalls.clear();
  Tick(Snapshot(checking_files, 0.5f, 0, 3145728));
  Tick(Snapshot(seeding, 1.0f, 3145728, 3145728));
  EXPECT_EQ(taskbarCalls, (Calls{"taskbar 50 normal", "taskbar 100 done"}));
}

// The engine's wake: with news, the tick's work at once, so completion shows without
// waiting for the timer; without news, nothing at all.
TEST_F(ProgressLogic, EngineWakeTicksAtOnceOnlyWithNews) {
  fakeStatus = Snapshot(finished, 1.0f, 1000, 1000);
  HandleEngineWake(nullptr);
  EXPECT_TRUE(windowCalls.empty());
  EXPECT_EQ(CountFakeEngineCalls("status"), 0);
  EXPECT_EQ(installReady, 0);

  fakeEngineNews = true;
  HandleEngineWake(nullptr);
  EXPECT_EQ(windowCalls, (Calls{"bar 100", "button Install", "title [Done] Demo Downloader", "repaint"}));
  EXPECT_STREQ(statusText, "Download Complete. Please press Install.");
  EXPECT_EQ(installReady, 1);
  EXPECT_EQ(statisticsReports, std::vector<bool>{true});
  EXPECT_FALSE(fakeEngineNews) << "the news was not taken";

  // News is taken by the timer's tick too, so one that came between is not shown twice.
  windowCalls.clear();
  fakeEngineNews = true;
  fakeStatus = Snapshot(downloading, 0.5f, 500, 1000);
  installReady = 0;
  UpdateProgress(nullptr);
  EXPECT_FALSE(fakeEngineNews);
  windowCalls.clear();
  HandleEngineWake(nullptr);
  EXPECT_TRUE(windowCalls.empty());
}
