// A disk that refuses the download: full, read-only, or without write permission.
// The folder question turns such a folder down with the reason; a folder that
// starts refusing later shows the system's reason on the status line, the window
// stays open and Cancel still closes it. Small file systems of their own (tmpfs)
// are mounted by the tests; permissions are tried as an unprivileged user.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kFolderQuestion[] = "Please select a folder to save temporary install files:";

// A tmpfs of its own on a folder, unmounted when the test ends.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, const std::string& options) : folder_(folder) {
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool MakeReadOnly() { return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

#define SKIP_UNLESS_MOUNTED(fileSystem)                                                                      \
  if (!(fileSystem).mounted())                                                                               \
  GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << (fileSystem).why()                           \
               << "): it needs root or CAP_SYS_ADMIN"

// The program as an unprivileged user, so that folder permissions count: root
// runs it as nobody, anyone else as themselves.
std::vector<std::string> Unprivileged(const std::string& exe) {
  if (geteuid() != 0) return {exe};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", exe};
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DiskRefusal : public ::testing::Test {
 protected:
  void StartSwarm(int seeders, const std::string& folder = "swarm") {
    SwarmOptions options;
    options.seeders = seeders;
    fs::create_directories(dir / folder);
    swarm = std::make_unique<LoopbackSwarm>(dir / folder, options);
    ASSERT_TRUE(swarm->ok()) << swarm->error();
    exe = dir / "ZendrelDownloader";
    ASSERT_EQ(0, PackDownloader(exe, {"Demo", true, "Demo\\setup.exe", swarm->torrentPath}));
  }

  // Starts the program on argv, answers the folder question with folder and keeps
  // its input open for the window's keys.
  void StartProgram(const std::vector<std::string>& argv, const std::string& folder) {
    ProcessOptions o;
    o.stdinText = folder + "\n";
    o.closeStdin = false;
    o.outputPath = log;
    program = StartProcess(argv, o);
  }

  // The status line names the reason and stays: the window keeps ticking with it
  // and stays open until Cancel (q), which ends the program normally.
  void ExpectReasonShownUntilCancel(const std::string& reason) {
    ASSERT_TRUE(WaitForText(log, reason, 90)) << ReadFileBytes(log);
    int shown = CountOf(ReadFileBytes(log), reason);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int exitCode = 0;
    ASSERT_FALSE(ChildHasEnded(program, &exitCode)) << ReadFileBytes(log);
    EXPECT_GT(CountOf(ReadFileBytes(log), reason), shown) << "the ticks stopped";
    EXPECT_EQ(CountOf(ReadFileBytes(log), "Download Complete"), 0);
    WriteToChild(program, "q");
    EXPECT_EQ(WaitForExit(program, 90), 0) << ReadFileBytes(log);
  }

  TempDir dir;
  std::unique_ptr<LoopbackSwarm> swarm;
  std::string exe;
  std::string log = dir / "downloader.log";
  ChildProcess program;
};

TEST_F(DiskRefusal, AFullDiskShowsTheSystemsReasonAndCancelStillCloses) {
  SmallFileSystem disk(dir / "disk", "size=4m,mode=0777");  // the download needs about 13 MB
  SKIP_UNLESS_MOUNTED(disk);
  StartSwarm(1);
  StartProgram({exe}, dir / "disk");
  ExpectReasonShownUntilCancel("Cannot write the download: No space left on device");
  StopProcess(program);
}

// The data goes into the torrent's own folder below the one chosen: when only that
// folder is full (another file system mounted there), its reason is the one shown.
TEST_F(DiskRefusal, AFullDiskBelowTheChosenFolderShowsItsOwnReason) {
  fs::create_directories(dir / "chosen");
  SmallFileSystem disk(dir / "chosen/Demo", "size=4m,mode=0777");  // the torrent's folder
  SKIP_UNLESS_MOUNTED(disk);
  StartSwarm(1);
  StartProgram({exe}, dir / "chosen");
  ExpectReasonShownUntilCancel("Cannot write the download: No space left on device");
  StopProcess(program);
}

// The folder is fine at the question and refuses only once the data comes: the
// file system turns read-only, or the folder loses its write permission.
TEST_F(DiskRefusal, AFolderThatStartsRefusingShowsTheSystemsReason) {
  struct Case {
    const char* what;
    bool unprivileged;
    const char* reason;
  };
  for (Case c : {Case{"read-only file system", false, "Cannot write the download: Read-only file system"},
                 Case{"folder of mode 555, not root", true, "Cannot write the download: Permission denied"}}) {
    SCOPED_TRACE(c.what);
    SmallFileSystem disk(dir / "disk", "size=64m,mode=0777");
    SKIP_UNLESS_MOUNTED(disk);
    fs::remove(log);
    StartSwarm(0, c.unprivileged ? "swarm-2" : "swarm-1");
    StartProgram(c.unprivileged ? Unprivileged(exe) : std::vector<std::string>{exe}, dir / "disk");
    ASSERT_TRUE(WaitForText(log, "Downloading... (", 60)) << ReadFileBytes(log);
    if (c.unprivileged)
      ASSERT_EQ(chmod((dir / "disk").c_str(), 0555), 0);
    else
      ASSERT_TRUE(disk.MakeReadOnly());
    ASSERT_TRUE(swarm->StartSeeder(0)) << swarm->error();
    ExpectReasonShownUntilCancel(c.reason);
    StopProcess(program);
    EXPECT_EQ(ListFiles(dir / "disk"), std::vector<std::string>{});
    swarm.reset();
  }
}

TEST_F(DiskRefusal, TheFolderQuestionRefusesAFolderWithoutRoomForFilesAndAsksAgain) {
  StartSwarm(1);
  SmallFileSystem readOnly(dir / "read-only", "size=1m,mode=0777,ro");
  SKIP_UNLESS_MOUNTED(readOnly);
  std::string locked = dir / "locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0555);
  std::string fine = dir / "fine";
  fs::create_directories(fine);
  chmod(fine.c_str(), 0777);

  struct Case {
    const char* what;
    std::string folder;
    bool unprivileged;
    std::string refusal;
  };
  const Case cases[] = {
      {"read-only file system", dir / "read-only", false,
       "Cannot save files in " + dir / "read-only" + ": Read-only file system\n"},
      {"folder of mode 555, not root", locked, true, "Cannot save files in " + locked + ": Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The refused folder, then one that takes files; the end of the input then
    // closes the window.
    ProcessOptions o;
    o.stdinText = c.folder + "\n" + fine + "\n";
    std::vector<std::string> argv = c.unprivileged ? Unprivileged(exe) : std::vector<std::string>{exe};
    std::string output;
    ASSERT_EQ(RunProcess(argv, &output, 60, o), 0) << output;
    EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
    EXPECT_EQ(CountOf(output, kFolderQuestion), 2) << output;
    EXPECT_NE(output.find("Downloader Initializing..."), std::string::npos)
        << "the second answer was not taken: " << output;
    EXPECT_EQ(ListFiles(c.folder), std::vector<std::string>{});
  }
}

}  // namespace
