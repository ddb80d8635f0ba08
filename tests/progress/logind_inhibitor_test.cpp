// The terminal front end's request to stay awake: logind's idle inhibitor, held by
// one systemd-inhibit child while the request stands. A stand-in for systemd-inhibit
// on PATH records how it is started and when its command ends; the system bus is a
// socket file named by DBUS_SYSTEM_BUS_ADDRESS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/payload.h"
#include "shell/keep_awake.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

class LogindInhibitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(projectName, "Demo");
    mkdir((dir / "bin").c_str(), 0755);
    // Talks on both outputs, as a failing systemd-inhibit would.
    WriteFileBytes(dir / "bin/systemd-inhibit",
                   "#!/bin/sh\necho \"start $*\" >> '" + log + "'\necho noise; echo noise >&2\ncat\necho end >> '" +
                       log + "'\n");
    chmod((dir / "bin/systemd-inhibit").c_str(), 0755);
    bus = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "bus").c_str());
    ASSERT_EQ(0, bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof address));
    savedPath = std::getenv("PATH");
    setenv("PATH", (dir / "bin:" + savedPath).c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir / "bus").c_str(), 1);
    // The test's own output, where the child's would land if it were let through.
    std::fflush(stdout);
    savedOut = dup(1);
    savedErr = dup(2);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }

  void TearDown() override {
    KeepSystemAwake(false);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(bus);
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  TempDir dir;
  std::string log = dir / "inhibit.log";
  std::string savedPath;
  int bus = -1;
  int savedOut = -1;
  int savedErr = -1;
};

TEST_F(LogindInhibitor, OneChildHoldsTheIdleLockUntilTheRequestEnds) {
  KeepSystemAwake(true);
  ASSERT_TRUE(WaitForText(log, "start", 10));
  KeepSystemAwake(true);
  Pause();
  EXPECT_EQ(ReadFileBytes(log), "start --what=idle --mode=block --who=Demo Downloader --why=Downloading cat\n");

  KeepSystemAwake(false);
  EXPECT_TRUE(WaitForText(log, "end", 10)) << ReadFileBytes(log);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "") << "the child's output reached the terminal";

  // Asked again, a new child holds it again.
  KeepSystemAwake(true);
  EXPECT_TRUE(WaitForText(log, "end\nstart", 10)) << ReadFileBytes(log);
}

TEST_F(LogindInhibitor, NothingAtAllWithoutTheBusOrTheProgram) {
  struct Case {
    const char* what;
    std::string busAddress;
    std::string path;
  };
  const Case kCases[] = {
      {"no socket at the bus address", "unix:path=" + dir / "no-bus", dir / "bin:/usr/bin:/bin"},
      {"the bus address is a plain file", "unix:path=" + log, dir / "bin:/usr/bin:/bin"},
      {"an address that is no socket path", "tcp:host=127.0.0.1,port=1", dir / "bin:/usr/bin:/bin"},
      {"no systemd-inhibit on PATH", "unix:path=" + dir / "bus", dir / "empty"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(log, "");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.busAddress.c_str(), 1);
    setenv("PATH", c.path.c_str(), 1);
    KeepSystemAwake(true);
    Pause();
    KeepSystemAwake(false);
    EXPECT_EQ(ReadFileBytes(log), "");
  }
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
}

}  // namespace
