// The request to stay awake follows the torrent's state through the window's life:
// held while it is checked or downloaded, whatever its rate, and given back when it
// is complete, when the engine stops it on an error and when the window ends.
#include <string>

#include "shell/main_button.h"
#include "tests/progress/progress_fixture.h"

namespace {

using namespace torrent_state;

torrent_status Refused() {
  torrent_status s{};
  s.state = downloading;
  s.paused = true;
  std::snprintf(s.error, sizeof s.error, "%s", "No space left on device");
  s.error_file = 2;
  return s;
}

TEST_F(ProgressLogic, AwakeFromTheCheckToCompletionThroughAStalledMinute) {
  Tick(Snapshot(queued_for_checking));
  Tick(Snapshot(checking_files, 0.3f, 0, 1000));
  EXPECT_EQ(awakeCalls, Calls{"awake"});

  Tick(Snapshot(downloading, 0.4f, 400, 1000, 50000.0f));
  // A minute without a byte: the rate is not the torrent's state.
  for (int second = 0; second < 60; ++second) {
    fakeNow += 1;
    Tick(Snapshot(downloading, 0.4f, 400, 1000, 0.0f));
  }
  EXPECT_EQ(awakeCalls, Calls{"awake"});

  Tick(Snapshot(finished, 1.0f, 1000, 1000));
  EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep"}));
  Tick(Snapshot(seeding, 1.0f, 1000, 1000));
  // The engine checking the files again after completion is work again.
  Tick(Snapshot(checking_files, 0.5f, 500, 1000));
  Tick(Snapshot(seeding, 1.0f, 1000, 1000));
  EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep", "awake", "asleep"}));
}

TEST_F(ProgressLogic, AsleepWhileTheEngineRefusesTheDiskAwakeWhenItGoesOn) {
  Tick(Snapshot(downloading, 0.4f, 400, 1000));
  Tick(Refused());
  Tick(Refused());
  EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep"}));
  Tick(Snapshot(downloading, 0.5f, 500, 1000));
  EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep", "awake"}));
}

TEST_F(ProgressLogic, NoTorrentNoRequest) {
  fakeTorrentAdded = false;
  Tick(Snapshot(downloading));
  EXPECT_TRUE(awakeCalls.empty());
}

// However the window ends, the request goes before the window does.
TEST_F(ProgressLogic, EndingTheWindowGivesTheRequestBack) {
  struct Case {
    const char* what;
    void (*end)(ProgressWindow);
  };
  const Case kCases[] = {{"the button while it reads Cancel", HandleMainButton}, {"Escape", HandleCancelCommand}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Tick(Snapshot(downloading, 0.4f, 400, 1000));
    windowCalls.clear();
    c.end(nullptr);
    EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep"}));
    EXPECT_EQ(windowCalls, Calls{"close"});
  }

  // After completion there is nothing left to give back.
  SetUp();
  Tick(Snapshot(downloading, 0.4f, 400, 1000));
  Tick(Snapshot(finished, 1.0f, 1000, 1000));
  HandleCancelCommand(nullptr);
  EXPECT_EQ(awakeCalls, (Calls{"awake", "asleep"}));
}

}  // namespace
