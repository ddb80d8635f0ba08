// The terminal front end's request to stay awake: logind's idle inhibitor, held by
// one systemd-inhibit child while the request stands (tests/support/inhibitor_stand_in.h).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "driver/payload.h"
#include "shell/keep_awake.h"
#include "tests/support/inhibitor_stand_in.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

class LogindInhibitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(projectName, "Demo");
    standIn = std::make_unique<InhibitorStandIn>(dir.path());
    ASSERT_TRUE(standIn->ok());
    // The test's own output, where the child's would land if it were let through.
    std::fflush(stdout);
    savedOut = dup(1);
    savedErr = dup(2);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    // Both descriptors come from one open, so they share a file offset and neither overwrites the
    // other's text.
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }

  void TearDown() override {
    KeepSystemAwake(false);
    // A failed assertion in SetUp returns before the descriptors are saved, yet TearDown still
    // runs; -1 marks that case.
    if (savedOut < 0) return;
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
  }

  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  std::string Log() const { return ReadFileBytes(standIn->log()); }

  TempDir dir;
  // Declared after dir, so it is destroyed before the folder it was built in.
  std::unique_ptr<InhibitorStandIn> standIn;
  int savedOut = -1;
  int savedErr = -1;
};

TEST_F(LogindInhibitor, OneChildHoldsTheIdleLockUntilTheRequestEnds) {
  KeepSystemAwake(true);
  ASSERT_TRUE(WaitForText(standIn->log(), "start", 10));
  KeepSystemAwake(true);
  // A wrongly started second child needs time to write its line, since absence cannot be waited
  // for.
  Pause();
  EXPECT_EQ(Log(), "start --what=idle --mode=block --who=Demo Downloader --why=Downloading cat\n");

  KeepSystemAwake(false);
  EXPECT_TRUE(WaitForText(standIn->log(), "end", 10)) << Log();
  EXPECT_EQ(ReadFileBytes(dir / "out"), "") << "the child's output reached the terminal";

  // Asked again, a new child holds it again.
  KeepSystemAwake(true);
  // The first start has no "end" before it, so only a new child can match.
  EXPECT_TRUE(WaitForText(standIn->log(), "end\nstart", 10)) << Log();
}

TEST_F(LogindInhibitor, NothingAtAllWithoutTheBusOrTheProgram) {
  struct Case {
    const char* what;
    std::string busAddress;
    std::string path;
  };
  const std::string withStandIn = dir / "bin:/usr/bin:/bin";
  const Case kCases[] = {
      {"no socket at the bus address", "unix:path=" + dir / "no-bus", withStandIn},
      {"the bus address is a plain file", "unix:path=" + standIn->log(), withStandIn},
      {"an address that is no socket path", "tcp:host=127.0.0.1,port=1", withStandIn},
      {"no systemd-inhibit on PATH", "unix:path=" + dir / "bus", dir / "empty"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Emptied so that a start logged in one case cannot fail the next.
    WriteFileBytes(standIn->log(), "");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.busAddress.c_str(), 1);
    setenv("PATH", c.path.c_str(), 1);
    KeepSystemAwake(true);
    Pause();
    KeepSystemAwake(false);
    EXPECT_EQ(Log(), "");
  }
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
}

}  // namespace
