// The native program at a terminal: the folder question, the screen redrawn while
// the torrent downloads from a loopback swarm, and the keys a person presses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/progress/pty_program.h"
#include "tests/support/inhibitor_stand_in.h"
#include "tests/support/downloader.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kQuestion[] = "Please select a folder to save temporary install files:";
const char kComplete[] = "Download Complete. Please press Install.";

class TerminalFrontEnd : public ::testing::Test {
 protected:
  void StartSwarm(long uploadLimit) {
    SwarmOptions options;
    options.uploadLimit = uploadLimit;
    swarm = std::make_unique<LoopbackSwarm>(dir.path(), options);
    ASSERT_TRUE(swarm->ok()) << swarm->error();
    // The program sits in a folder of its own: that folder is the offered default.
    fs::create_directories(dir / "program");
    exe = dir / "program/ZendrelDownloader";
    ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", swarm->torrentPath}));
  }

  void ExpectSameFilesAsSeeder(const std::string& target) {
    for (const std::string& file : ListFiles(swarm->dataFolder()))
      EXPECT_TRUE(FilesEqual(swarm->dataFolder() + "/" + file, target + "/Demo/" + file)) << file;
  }

  TempDir dir;
  std::unique_ptr<LoopbackSwarm> swarm;
  std::string exe;
};

struct CloseCase {
  const char* what;
  const char* keys;  // pressed once the window says the download is complete
  bool launches;
};

const CloseCase kCloseCases[] = {
    {"Enter on Install", "\r", true},
    {"q", "q", false},
    {"Escape", "\x1b", false},
};

TEST_F(TerminalFrontEnd, DownloadsAndTheKeyAtCompletionDecidesTheInstaller) {
  StartSwarm(0);
  int run = 0;
  for (const CloseCase& c : kCloseCases) {
    SCOPED_TRACE(c.what);
    std::string target = dir / ("target-" + std::to_string(++run));
    fs::create_directories(target);
    PtyProgram program({exe});

    ASSERT_TRUE(program.WaitForOutput(kQuestion, 30)) << program.output();
    ASSERT_TRUE(program.WaitForOutput("[" + dir / "program" + "] ", 10)) << program.output();
    // A path that is no folder is refused and asked again; Backspace mends a typo.
    program.Type("/no/such/folder\r");
    ASSERT_TRUE(program.WaitForOutput("Not a folder: /no/such/folder", 10)) << program.output();
    ASSERT_TRUE(program.WaitForOutput(kQuestion, 10, program.output().find("Not a folder")));
    program.Type(target + "x\x7f\r");

    ASSERT_TRUE(program.WaitForOutput(kComplete, 120)) << program.output();
    std::size_t done = program.output().rfind(kComplete);
    EXPECT_NE(program.output().find("[Done] Demo Downloader"), std::string::npos);
    EXPECT_TRUE(program.WaitForOutput("< Install >", 5, done));
    EXPECT_NE(program.output().find("Downloader Initializing..."), std::string::npos);
    program.Type(c.keys);
    EXPECT_EQ(program.WaitForExit(30), 0) << program.output();

    std::string marker = target + "/Demo/setup-ran.marker";
    if (c.launches) {
      for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(fs::exists(marker));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(fs::exists(marker));
    }
    ExpectSameFilesAsSeeder(target);
  }
}

TEST_F(TerminalFrontEnd, EscapeCancelsTheQuestionAndTheWindowAtOnce) {
  StartSwarm(1024);  // so slow that the download cannot complete meanwhile
  {
    PtyProgram program({exe});
    ASSERT_TRUE(program.WaitForOutput(kQuestion, 30)) << program.output();
    program.Type("/tm\x1b");  // no Enter needed
    EXPECT_EQ(program.WaitForExit(30), 0) << program.output();
    EXPECT_EQ(program.output().find("Downloader Initializing..."), std::string::npos);
    // The outcome report still goes out, and the terminal says so on one line.
    EXPECT_NE(program.output().find("\nSending the usage report...\r\n"), std::string::npos) << program.output();
  }
  std::string target = dir / "target";
  fs::create_directories(target);
  PtyProgram program({exe});
  ASSERT_TRUE(program.WaitForOutput(kQuestion, 30)) << program.output();
  program.Type(target + "\r");
  ASSERT_TRUE(program.WaitForOutput("Downloading... (", 60)) << program.output();
  program.Type("\x1b");
  EXPECT_EQ(program.WaitForExit(30), 0) << program.output();
  EXPECT_EQ(program.output().find("[Done]"), std::string::npos);
  std::size_t sending = program.output().find("Sending the usage report...");
  ASSERT_NE(sending, std::string::npos) << program.output();
  EXPECT_GT(sending, program.output().rfind("Downloading... (")) << "shown before the window closed";
}

// While the torrent is checked and downloaded the program holds logind's idle lock,
// once; completion gives it back before any key is pressed.
TEST_F(TerminalFrontEnd, HoldsTheIdleLockFromTheAnswerToCompletion) {
  StartSwarm(2 << 20);  // a few seconds of downloading
  fs::create_directories(dir / "inhibitor");
  InhibitorStandIn standIn(dir / "inhibitor");
  ASSERT_TRUE(standIn.ok());
  std::string target = dir / "target";
  fs::create_directories(target);
  PtyProgram program({exe});
  ASSERT_TRUE(program.WaitForOutput(kQuestion, 30)) << program.output();
  EXPECT_EQ(ReadFileBytes(standIn.log()), "") << "held at the question";
  program.Type(target + "\r");
  ASSERT_TRUE(program.WaitForOutput("Downloading... (", 60)) << program.output();
  EXPECT_TRUE(WaitForText(standIn.log(), "start", 10));
  ASSERT_TRUE(program.WaitForOutput(kComplete, 120)) << program.output();
  EXPECT_TRUE(WaitForText(standIn.log(), "end", 10)) << ReadFileBytes(standIn.log());
  program.Type("q");
  EXPECT_EQ(program.WaitForExit(30), 0) << program.output();
  EXPECT_EQ(ReadFileBytes(standIn.log()),
            "start --what=idle --mode=block --who=Demo Downloader --why=Downloading cat\nend\n");
}

}  // namespace
