// A clean slate for the progress logic: every value of the tick, the button and the
// web-seed policy back at its start, the engine scripted, the window recording.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "driver/payload.h"
#include "driver/save_folder.h"
#include "driver/web_seed_policy.h"
#include "reporting/outcome_report.h"
#include "shell/progress.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_statistics_schedule.h"
#include "tests/support/fake_window.h"

class ProgressLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFakeEngine();
    windowCalls.clear();
    taskbarCalls.clear();
    awakeCalls.clear();
    systemAwakeHeld = false;
    statisticsReports.clear();
    launchSucceeds = true;
    std::strcpy(statusText, "Initializing...");
    installReady = 0;
    outcomeDownloadSeen = outcomePayloadSeen = outcomeCompleted = outcomeInstallLaunched = false;
    outcomePercent = 0;
    webSeedActive = webSeedWindowStarted = false;
    webSeedWindowStartTime = webSeedWindowStartBytes = 0;
    fakeNow = 1700000000;
    std::strcpy(projectName, "Demo");
    installerName[0] = '\0';
    std::strcpy(saveFolder, "C:\\Downloads");
  }

  static torrent_status Snapshot(std::int32_t state, float progress = 0.0f, std::int64_t done = 0,
                                 std::int64_t wanted = 0, float rate = 0.0f) {
    torrent_status s{};
    s.state = state;
    s.progress = progress;
    s.total_wanted_done = done;
    s.total_wanted = wanted;
    s.download_rate = rate;
    return s;
  }

  // One timer tick over the given snapshot; returns the window operations it made.
  static std::vector<std::string> Tick(const torrent_status& snapshot) {
    fakeStatus = snapshot;
    windowCalls.clear();
    UpdateProgress(nullptr);
    return windowCalls;
  }

  using Calls = std::vector<std::string>;
};
