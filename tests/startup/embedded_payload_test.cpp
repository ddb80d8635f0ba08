// The embedded payload as the program reads it: the size limits of each item, the
// order of the checks, the exact messages, and exit code 0 on every path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "driver/payload.h"
#include "tests/support/payload_cases.h"
#include "driver/torrent_metadata.h"
#include "platform/module_image.h"
#include "platform/payload_trailer.h"
#include "shell/folder_chooser.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds one dataset and torrent for the whole suite, then lets each case pack its own downloader
// from them. The expected info hash comes from the seeder tool, so the hash test compares two
// separately obtained values.
class EmbeddedPayload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::string seeder = BuiltProgram("zendrel-seeder");
    ASSERT_EQ(0, RunProcess({seeder, "make-dataset", dir_->path(), "Demo", "--large-bytes", "5000"}, nullptr));
    std::string hash;
    ASSERT_EQ(0, RunProcess({seeder, "make-torrent", "--data", *dir_ / "Demo", "--tracker",
                             "http://127.0.0.1:9/announce", "--out", *dir_ / "demo.torrent"}, &hash));
    // Keeps the 40 hex digits of a 20-byte hash and drops whatever the tool printed after them,
    // such as a line end.
    infoHash_ = hash.substr(0, 40);
    torrent_ = ReadFileBytes(*dir_ / "demo.torrent");
  }
  static void TearDownTestSuite() { delete dir_; }

  // A copy of the built downloader carrying exactly the given items.
  static std::string PackedProgram(const PayloadCase& c, const std::string& file) {
    // Starts from the built program's bytes on every call, so no trailer from an earlier case is
    // carried over.
    std::string image = ReadFileBytes(BuiltProgram("ZendrelDownloader"));
    std::vector<PayloadItem> items;
    auto add = [&](const char* itemName, const std::string& value) {
      // kAbsent leaves the item out altogether, which differs from an item with an empty value:
      // that one is still added, with zero bytes. kValid stands for the suite's real torrent.
      if (value == kAbsent) return;
      const std::string& bytes = value == kValid ? torrent_ : value;
      items.push_back({itemName, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    };
    add("PROJECTNAME", c.name);
    add("INSTALLERNAME", c.installer);
    add("TORRENT", c.torrent);
    // The trailer is built for the exact length of the image it follows, so it has to be appended
    // directly, with nothing in between.
    std::vector<std::uint8_t> trailer = BuildPayloadTrailer(image.size(), items);
    WriteFileBytes(file, image + std::string(trailer.begin(), trailer.end()));
    chmod(file.c_str(), 0755);
    return file;
  }

  static TempDir* dir_;
  static std::string torrent_;
  static std::string infoHash_;
};

TempDir* EmbeddedPayload::dir_;
std::string EmbeddedPayload::torrent_;
std::string EmbeddedPayload::infoHash_;


// In this process: the values the payload leaves behind.
TEST_F(EmbeddedPayload, FillsTheTextsWithinTheirLimits) {
  for (const PayloadCase& c : kPayloadCases) {
    SCOPED_TRACE(c.what);
    std::string file = PackedProgram(c, *dir_ / "inprocess");
    // These buffers are globals that outlive a case. Without clearing them, text from the previous
    // case could pass for a result of this one.
    std::memset(projectName, 0, sizeof projectName);
    std::memset(installerName, 0, sizeof installerName);
    testing::internal::CaptureStderr();
    bool loaded = LoadEmbeddedPayload(OpenModuleImage(file.c_str()));
    std::string shown = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, c.shown == Shown::Nothing);
    EXPECT_EQ(projectName, c.expectedProjectName);
    EXPECT_EQ(installerName, c.expectedInstallerName);
    // A null message means the case expects silence, so the captured text must then be empty.
    // Otherwise it must be exactly the caption, a colon and space, the message and one line end.
    const char* message = c.shown == Shown::ProjectMessage ? kProjectNameMissing
                          : c.shown == Shown::TorrentMessage ? kTorrentMissing : nullptr;
    EXPECT_EQ(shown, message ? std::string(kErrorCaption) + ": " + message + "\n" : "");
  }
}

// As a program: the message box text, no folder question after a failure, exit code 0.
TEST_F(EmbeddedPayload, ProgramShowsTheMessageAndEndsWithZero) {
  for (const PayloadCase& c : kPayloadCases) {
    SCOPED_TRACE(c.what);
    std::string exe = PackedProgram(c, *dir_ / "ZendrelDownloader");
    DownloaderRun run = RunDownloaderWithInput(exe, "");  // end of input cancels the folder question

    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The folder question serves as the sign that the payload was accepted, since it may appear
    // only in cases that show no message.
    bool asked = run.output.find(kFolderChooserTitle) != std::string::npos;
    EXPECT_EQ(asked, c.shown == Shown::Nothing) << run.output;
    EXPECT_EQ(run.output.find(kProjectNameMissing) != std::string::npos, c.shown == Shown::ProjectMessage);
    EXPECT_EQ(run.output.find(kTorrentMissing) != std::string::npos, c.shown == Shown::TorrentMessage);
  }
}

TEST_F(EmbeddedPayload, TorrentIdIsTheStandardInfoHash) {
  ASSERT_TRUE(ParseTorrentMetadata(torrent_.data(), static_cast<std::uint32_t>(torrent_.size())));
  std::uint8_t hash[20];
  TorrentInfoHash(hash);
  // Two digits for each of 20 bytes plus the terminator. Each snprintf writes three characters and
  // the next overwrites its terminator: the last, at i = 19, fills 38 and 39 and ends the string
  // at 40.
  char hex[41];
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", hash[i]);
  EXPECT_EQ(std::string(hex), infoHash_);
}

}  // namespace
