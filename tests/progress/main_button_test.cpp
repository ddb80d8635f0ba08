// The window's button and cancel command, and the installer path they build.
#include <string>

#include "driver/installer_path.h"
#include "platform/process.h"
#include "shell/main_button.h"
#include "tests/progress/progress_fixture.h"

namespace {

using namespace torrent_state;

// Expected paths are written with '|' where the platform's separator goes.
std::string WithSeparator(std::string path) {
  // Only '|' is replaced. Backslashes in a case stay as they are on every platform, since they
  // come from the configured folder or installer name.
  for (char& c : path)
    if (c == '|') c = kPathSeparator;
  return path;
}

struct PathCase {
  const char* what;
  std::string folder;
  std::string installer;
  std::string torrentName;
  std::string expected;  // empty: refused
};

// The length cases sit on both sides of the limit. The separator, "Game", a second separator and
// "setup.exe" add 1 + 4 + 1 + 9 = 15 characters, so a folder of 244 gives 259, which is accepted,
// and one of 245 gives 260, which is refused.
const PathCase kPathCases[] = {
    {"installer name given", "C:\\Downloads", "Game\\Setup\\setup.exe", "Other",
     "C:\\Downloads|Game\\Setup\\setup.exe"},
    {"torrent name", "C:\\Downloads", "", "Game", "C:\\Downloads|Game|setup.exe"},
    {"project name when the torrent has none", "C:\\Downloads", "", "", "C:\\Downloads|DemoSetupFiles|setup.exe"},
    {"drive root keeps its separator", "C:\\", "Game\\setup.exe", "", "C:\\|Game\\setup.exe"},
    {"exactly 259 characters", std::string(259 - 15, 'f'), "Game\\setup.exe", "",
     std::string(259 - 15, 'f') + "|Game\\setup.exe"},
    {"260 characters", std::string(260 - 15, 'f'), "Game\\setup.exe", "", ""},
    {"260 characters through the torrent name", std::string(260 - 15, 'f'), "", "Game", ""},
    {"259 characters through the torrent name", std::string(259 - 15, 'f'), "", "Game",
     std::string(259 - 15, 'f') + "|Game|setup.exe"},
};

TEST_F(ProgressLogic, InstallerPathIsBuiltInsideTheFolderOrRefused) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.what);
    // SetUp is not run again between cases, so each round has to set all three inputs or it would
    // inherit the previous case's values.
    std::strcpy(saveFolder, c.folder.c_str());
    std::strcpy(installerName, c.installer.c_str());
    fakeTorrentName = c.torrentName;
    char path[kInstallerPathBytes + 16];
    // The filler shows two things: the byte just past the allowed size must still be 'x', and a
    // refused path must have been ended at its first byte to compare equal to the empty string.
    std::memset(path, 'x', sizeof path);

    bool built = BuildInstallerPath(path);
    EXPECT_EQ(built, !c.expected.empty());
    EXPECT_EQ(std::string(path), WithSeparator(c.expected));
    EXPECT_EQ(path[kInstallerPathBytes], 'x') << "wrote past the path buffer";
  }
}

TEST_F(ProgressLogic, TorrentNameIsAskedOnlyWithoutInstallerName) {
  char path[kInstallerPathBytes];
  std::strcpy(installerName, "Game\\setup.exe");
  BuildInstallerPath(path);
  EXPECT_EQ(CountFakeEngineCalls("name"), 0);
  installerName[0] = '\0';
  BuildInstallerPath(path);
  // The engine's call log is not cleared in between, so the count of 1 belongs to the second build
  // alone.
  EXPECT_EQ(CountFakeEngineCalls("name"), 1);
}

TEST_F(ProgressLogic, ButtonAndCancelBeforeCompletionOnlyClose) {
  Tick(Snapshot(downloading, 0.5f, 5, 10));
  // The tick has recorded its own title, bar and repaint, which would otherwise mix with the
  // button's calls.
  windowCalls.clear();
  HandleMainButton(nullptr);
  EXPECT_EQ(windowCalls, Calls{"close"});
  windowCalls.clear();
  HandleCancelCommand(nullptr);
  EXPECT_EQ(windowCalls, Calls{"close"});
  EXPECT_FALSE(outcomeInstallLaunched);
}

TEST_F(ProgressLogic, InstallAfterCompletionLaunchesThenCloses) {
  std::strcpy(installerName, "Demo\\setup.exe");
  Tick(Snapshot(finished, 1.0f, 10, 10));

  windowCalls.clear();
  // Cancel is tried first, in the completed state, to show that it closes without launching even
  // when Install is ready. The fake window only records the close, so the button can still be
  // pressed afterwards.
  HandleCancelCommand(nullptr);
  EXPECT_EQ(windowCalls, Calls{"close"});
  EXPECT_FALSE(outcomeInstallLaunched);

  windowCalls.clear();
  HandleMainButton(nullptr);
  EXPECT_EQ(windowCalls, (Calls{WithSeparator("launch C:\\Downloads|Demo\\setup.exe"), "close"}));
  EXPECT_TRUE(outcomeInstallLaunched);
}

TEST_F(ProgressLogic, InstallThatTheShellRefusesClosesWithoutCountingAsLaunched) {
  std::strcpy(installerName, "Demo\\setup.exe");
  Tick(Snapshot(finished, 1.0f, 10, 10));
  // The attempt is still recorded, so the calls equal those of a successful launch and only the
  // outcome value tells the two apart.
  launchSucceeds = false;
  windowCalls.clear();
  HandleMainButton(nullptr);
  EXPECT_EQ(windowCalls, (Calls{WithSeparator("launch C:\\Downloads|Demo\\setup.exe"), "close"}));
  EXPECT_FALSE(outcomeInstallLaunched);
}

TEST_F(ProgressLogic, OverlongInstallerPathIsNotLaunchedAndSaysWhy) {
  // 250 characters plus the 15 of the separator and "Demo\setup.exe" make 265, over the limit of
  // 259.
  std::strcpy(saveFolder, std::string(250, 'f').c_str());
  std::strcpy(installerName, "Demo\\setup.exe");
  Tick(Snapshot(seeding, 1.0f, 10, 10));

  windowCalls.clear();
  HandleMainButton(nullptr);
  // The window stays open with the message until the user closes it.
  EXPECT_EQ(windowCalls, Calls{"repaint"});
  EXPECT_STREQ(statusText, "The installer was not started: its path is longer than 259 characters.");
  EXPECT_FALSE(outcomeInstallLaunched);

  windowCalls.clear();
  // Another tick in a complete state must not put the completion text back over the message. It
  // records no window calls either, which is why the cancel below leaves "close" as the only
  // entry.
  Tick(Snapshot(seeding, 1.0f, 10, 10));
  EXPECT_STREQ(statusText, "The installer was not started: its path is longer than 259 characters.");
  HandleCancelCommand(nullptr);
  EXPECT_EQ(windowCalls, Calls{"close"});
  EXPECT_FALSE(outcomeInstallLaunched);
}

}  // namespace
