// zendrel-pack: refuses payloads outside the program's limits with a one-line
// reason, never touches its input, and a re-pack replaces the earlier payload.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/posix/payload_trailer.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

class PackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string seeder = BuiltProgram("zendrel-seeder");
    ASSERT_EQ(0, RunProcess({seeder, "make-dataset", dir.path(), "Demo", "--large-bytes", "3000"}, nullptr));
    ASSERT_EQ(0, RunProcess({seeder, "make-torrent", "--data", dir / "Demo", "--tracker",
                             "http://127.0.0.1:9/announce", "--out", dir / "demo.torrent"}, nullptr));
  }

  std::vector<TrailerEntry> EntriesOf(const std::string& path) {
    std::string file = ReadFileBytes(path);
    std::uint64_t imageSize = 0;
    std::vector<TrailerEntry> entries;
    EXPECT_TRUE(ReadPayloadTrailer(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(),
                                   &imageSize, &entries));
    EXPECT_EQ(imageSize, ReadFileBytes(BuiltProgram("ZendrelDownloader")).size());
    return entries;
  }

  TempDir dir;
};

TEST_F(PackTool, RefusesItemsOutsideTheLimits) {
  WriteFileBytes(dir / "one.torrent", "d");
  WriteFileBytes(dir / "garbage.torrent", std::string(100, '\x9c'));
  std::string before = ReadFileBytes(BuiltProgram("ZendrelDownloader"));
  struct Case {
    const char* what;
    PackedPayload payload;
    const char* reasonMentions;
  } cases[] = {
      {"name of 1 byte", {"A", false, "", dir / "demo.torrent"}, "2 to 255"},
      {"name of 256 bytes", {std::string(256, 'N'), false, "", dir / "demo.torrent"}, "2 to 255"},
      {"name with a NUL", {std::string("De\0mo", 5), false, "", dir / "demo.torrent"}, "NUL"},
      {"installer of 1 byte", {"Demo", true, "i", dir / "demo.torrent"}, "2 to 254"},
      {"installer of 255 bytes", {"Demo", true, std::string(255, 'i'), dir / "demo.torrent"}, "2 to 254"},
      {"torrent of 1 byte", {"Demo", false, "", dir / "one.torrent"}, "at least 2 bytes"},
      {"garbage torrent", {"Demo", false, "", dir / "garbage.torrent"}, "not a valid torrent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_NE(0, PackDownloader(dir / "out", c.payload, &message));
    EXPECT_NE(message.find(c.reasonMentions), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  EXPECT_EQ(before, ReadFileBytes(BuiltProgram("ZendrelDownloader")));
}

TEST_F(PackTool, AcceptsTheLimitsAndKeepsTheProgramRunnable) {
  PackedPayload payload{std::string(255, 'N'), true, std::string(254, 'i'), dir / "demo.torrent"};
  ASSERT_EQ(0, PackDownloader(dir / "out", payload));
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "out").c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::vector<TrailerEntry> entries = EntriesOf(dir / "out");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, 255u);
  EXPECT_EQ(entries[1].size, 254u);
  EXPECT_EQ(entries[2].size, ReadFileBytes(dir / "demo.torrent").size());
}

TEST_F(PackTool, RepackReplacesTheEarlierPayload) {
  ASSERT_EQ(0, PackDownloader(dir / "first", {"First", true, "First\\setup.exe", dir / "demo.torrent"}));
  std::string message;
  ASSERT_EQ(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "first", dir / "second", "--name", "Second",
                           "--torrent", dir / "demo.torrent"}, &message)) << message;
  std::vector<TrailerEntry> entries = EntriesOf(dir / "second");
  ASSERT_EQ(entries.size(), 2u);  // the installer name is gone with the old payload
  EXPECT_EQ(entries[0].name, "PROJECTNAME");
  EXPECT_EQ(ReadFileBytes(dir / "second").substr(entries[0].offset, entries[0].size), "Second");
}

TEST_F(PackTool, NeverWritesOverItsInput) {
  ASSERT_EQ(0, PackDownloader(dir / "program", {"Demo", false, "", dir / "demo.torrent"}));
  std::string before = ReadFileBytes(dir / "program");
  std::string message;
  EXPECT_NE(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "program", dir / "program", "--name", "Other",
                           "--torrent", dir / "demo.torrent"}, &message));
  EXPECT_NE(message.find("INPUT"), std::string::npos) << message;
  EXPECT_EQ(before, ReadFileBytes(dir / "program"));

  WriteFileBytes(dir / "text", "not a program");
  EXPECT_NE(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "text", dir / "out", "--name", "Demo",
                           "--torrent", dir / "demo.torrent"}, &message));
  EXPECT_NE(message.find("not an executable"), std::string::npos) << message;
}

TEST_F(PackTool, UncheckedPlacesOutOfLimitItemsForTheProgramToJudge) {
  WriteFileBytes(dir / "one.torrent", "d");
  PackedPayload payload{"A", true, "i", dir / "one.torrent", true};
  ASSERT_EQ(0, PackDownloader(dir / "out", payload));
  std::vector<TrailerEntry> entries = EntriesOf(dir / "out");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(entries[2].size, 1u);
}

}  // namespace
