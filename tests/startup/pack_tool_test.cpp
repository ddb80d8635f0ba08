// zendrel-pack: refuses payloads outside the program's limits with a one-line
// reason, never touches its input, and a re-pack replaces the earlier payload.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/payload_trailer.h"
#include "tests/windows/pe_fixture.h"
#include "tools/pe/pe_resources.h"
#include "tests/support/downloader.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives each test its own temporary folder with a small dataset and a torrent built from it, so
// that cases can pack real input without sharing files. No test here starts a packed downloader,
// so the tracker named in the torrent never has to answer one.
class PackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string seeder = BuiltProgram("zendrel-seeder");
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
    // half-built dataset or a missing torrent.
    ASSERT_EQ(0, RunProcess({seeder, "make-dataset", dir.path(), "Demo", "--large-bytes", "3000"}, nullptr));
    ASSERT_EQ(0, RunProcess({seeder, "make-torrent", "--data", dir / "Demo", "--tracker",
                             "http://127.0.0.1:9/announce", "--out", dir / "demo.torrent"}, nullptr));
  }

  // Reads the payload directory of a packed native program. The checks are EXPECT because ASSERT
  // can't be used in a function that returns a value. A failed read can therefore still return a
  // short or empty list, and callers must assert the size before they index it.
  std::vector<TrailerEntry> EntriesOf(const std::string& path) {
    std::string file = ReadFileBytes(path);
    std::uint64_t imageSize = 0;
    std::vector<TrailerEntry> entries;
    EXPECT_TRUE(ReadPayloadTrailer(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(),
                                   &imageSize, &entries));
    // The part before the payload must be as long as the unpacked program. If a re-pack added its
    // payload behind an earlier one, this size would be too large.
    EXPECT_EQ(imageSize, ReadFileBytes(BuiltProgram("ZendrelDownloader")).size());
    return entries;
  }

  TempDir dir;
};

TEST_F(PackTool, RefusesItemsOutsideTheLimits) {
  WriteFileBytes(dir / "one.torrent", "d");
  // One hundred bytes pass the two-byte minimum, so this file can only be refused for its content,
  // while the one-byte file above tests the length.
  WriteFileBytes(dir / "garbage.torrent", std::string(100, '\x9c'));
  std::string before = ReadFileBytes(BuiltProgram("ZendrelDownloader"));
  // Each case breaks one limit and keeps the other items acceptable, so the reason can be tied to
  // that item. Lengths lie one step outside: 1 and 256 for a name of 2 to 255 bytes, 1 and 255 for
  // an installer of 2 to 254. The explicit length 5 keeps the NUL inside the name; without it the
  // string would end at "De", which is an acceptable two-byte name.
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
    // PackDownloader hands the names over in files. An argument string would end at the NUL, and
    // that case would never reach the check it is meant for.
    EXPECT_NE(0, PackDownloader(dir / "out", c.payload, &message));
    EXPECT_NE(message.find(c.reasonMentions), std::string::npos) << message;
    // Exactly one newline means that the whole message is one finished line, with no usage text or
    // second error around it.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    // All cases share this output path, which works because none of them may create it. A file
    // left by one wrongly accepted case would also fail the cases after it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  EXPECT_EQ(before, ReadFileBytes(BuiltProgram("ZendrelDownloader")));
}

TEST_F(PackTool, AcceptsTheLimitsAndKeepsTheProgramRunnable) {
  // These are the largest accepted lengths, one byte below the refused 256 and 255 of the test
  // above.
  PackedPayload payload{std::string(255, 'N'), true, std::string(254, 'i'), dir / "demo.torrent"};
  ASSERT_EQ(0, PackDownloader(dir / "out", payload));
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "out").c_str(), &st));
  // The output is a new file, so the owner's execute permission has to be set on it for the result
  // to be startable.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::vector<TrailerEntry> entries = EntriesOf(dir / "out");
  // The entries come in the order name, installer, torrent, and the indexes below rely on that.
  // The fatal check keeps them inside the list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, 255u);
  EXPECT_EQ(entries[1].size, 254u);
  EXPECT_EQ(entries[2].size, ReadFileBytes(dir / "demo.torrent").size());
}

TEST_F(PackTool, RepackReplacesTheEarlierPayload) {
  // The first payload has all three items, so an installer entry that survived the second packing
  // would show up in the count.
  ASSERT_EQ(0, PackDownloader(dir / "first", {"First", true, "First\\setup.exe", dir / "demo.torrent"}));
  std::string message;
  // Runs the tool directly because PackDownloader takes the freshly built program as its input,
  // while this case needs one that already has a payload.
  ASSERT_EQ(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "first", dir / "second", "--name", "Second",
                           "--torrent", dir / "demo.torrent"}, &message)) << message;
  std::vector<TrailerEntry> entries = EntriesOf(dir / "second");
  ASSERT_EQ(entries.size(), 2u);  // the installer name is gone with the old payload
  EXPECT_EQ(entries[0].name, "PROJECTNAME");
  // An entry's offset counts from the start of the file, not from the start of the payload, so it
  // can be used on the whole file's bytes.
  EXPECT_EQ(ReadFileBytes(dir / "second").substr(entries[0].offset, entries[0].size), "Second");
}

TEST_F(PackTool, NeverWritesOverItsInput) {
  ASSERT_EQ(0, PackDownloader(dir / "program", {"Demo", false, "", dir / "demo.torrent"}));
  std::string before = ReadFileBytes(dir / "program");
  std::string message;
  // INPUT and OUTPUT are the same path here. The item values are acceptable, so the refusal has to
  // come from the paths, and the byte comparison below shows that it came before anything was
  // written.
  EXPECT_NE(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "program", dir / "program", "--name", "Other",
                           "--torrent", dir / "demo.torrent"}, &message));
  EXPECT_NE(message.find("INPUT"), std::string::npos) << message;
  EXPECT_EQ(before, ReadFileBytes(dir / "program"));

  // A plain text file as input must be refused for what it is, since the name and torrent given
  // with it are valid.
  WriteFileBytes(dir / "text", "not a program");
  EXPECT_NE(0, RunProcess({BuiltProgram("zendrel-pack"), dir / "text", dir / "out", "--name", "Demo",
                           "--torrent", dir / "demo.torrent"}, &message));
  EXPECT_NE(message.find("not an executable"), std::string::npos) << message;
}

TEST_F(PackTool, UncheckedPlacesOutOfLimitItemsForTheProgramToJudge) {
  WriteFileBytes(dir / "one.torrent", "d");
  // The last field turns on --unchecked. Name, installer and torrent are one byte each, below the
  // minimum of two that the tool otherwise enforces, so packing succeeds only if the checks are
  // left out.
  PackedPayload payload{"A", true, "i", dir / "one.torrent", true};
  ASSERT_EQ(0, PackDownloader(dir / "out", payload));
  std::vector<TrailerEntry> entries = EntriesOf(dir / "out");
  ASSERT_EQ(entries.size(), 3u);
  // The short items must arrive as they were given, neither dropped nor padded: the name is entry
  // 0 and the torrent entry 2.
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(entries[2].size, 1u);
}

// The Windows program holds ANSI text: names typed as UTF-8 are written in the code
// page; bytes from a file, and everything for the native program, stay as given.
TEST_F(PackTool, NamesForWindowsGoIntoTheAnsiCodePage) {
  std::vector<std::uint8_t> fixture = MakePeFixture({});
  WriteFileBytes(dir / "windows.exe", std::string(fixture.begin(), fixture.end()));
  WriteFileBytes(dir / "name-bytes", "Caf\xC3\xA9");
  std::string e255;
  // The UTF-8 form is twice the limit and the converted form exactly at it, so this name is
  // accepted only if the length is checked after conversion.
  for (int i = 0; i < 255; ++i) e255 += "\xC3\xA9";  // 510 bytes of UTF-8, 255 in code page 1252
  // A case with reasonMentions must fail, and one without it must succeed. In the code page 1251
  // case six letters shrink from 12 bytes to 6, and in the 932 case two letters go from 6 bytes to
  // 4. The installer case starts with the euro sign, which code page 1252 does hold, so the
  // message must name the later letter and not simply the first one outside ASCII.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* projectName;    // the bytes placed, when packing succeeds
    const char* installerName;  // nullptr: none placed
    const char* reasonMentions;  // packing fails with this in its one line
  } cases[] = {
      {"default code page 1252", {"--name", "Caf\xC3\xA9", "--installer", "Caf\xC3\xA9\\setup.exe"},
       "Caf\xE9", "Caf\xE9\\setup.exe", nullptr},
      {"code page 1251", {"--code-page", "1251", "--name", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
       "\xCF\xF0\xE8\xE2\xE5\xF2", nullptr, nullptr},
      {"code page 932, two bytes a letter", {"--code-page", "932", "--name", "\xE6\x97\xA5\xE6\x9C\xAC"},
       "\x93\xFA\x96\x7B", nullptr, nullptr},
      {"the byte limit counts the converted bytes", {"--name", e255}, nullptr, nullptr, nullptr},
      {"--name-file bytes are kept", {"--name-file", dir / "name-bytes"}, "Caf\xC3\xA9", nullptr, nullptr},
      {"a letter outside the code page", {"--name", "\xCE\xA9mega"}, nullptr, nullptr, "U+03A9"},
      {"an installer letter outside the code page", {"--name", "Demo", "--installer", "\xE2\x82\xAC\\\xE2\x98\x83.exe"},
       nullptr, nullptr, "installer name holds \"\xE2\x98\x83\" (U+2603), which code page 1252 cannot hold"},
      {"bytes that are not UTF-8", {"--name", "Caf\xE9"}, nullptr, nullptr, "not UTF-8"},
      {"an OEM code page", {"--code-page", "437", "--name", "Demo"}, nullptr, nullptr, "not an ANSI code page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{BuiltProgram("zendrel-pack"), dir / "windows.exe", dir / "out.exe", "--torrent",
                                  dir / "demo.torrent"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    std::string message;
    // Removes the output of the case before, so that the check for a missing file after a refusal
    // speaks only of the current case.
    std::filesystem::remove(dir / "out.exe");
    int status = RunProcess(argv, &message);
    if (c.reasonMentions) {
      EXPECT_NE(0, status);
      EXPECT_NE(message.find(c.reasonMentions), std::string::npos) << message;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
      continue;
    }
    ASSERT_EQ(0, status) << message;
    std::string packed = ReadFileBytes(dir / "out.exe");
    std::vector<PeResource> resources;
    std::string error;
    ASSERT_TRUE(ReadPeResources(std::vector<std::uint8_t>(packed.begin(), packed.end()), &resources, &error)) << error;
    // Finds an item among the resources of type DATA by its name. The text "(none)" stands for a
    // missing resource, which keeps it apart from one that is present but empty.
    auto data = [&](const char* name) -> std::string {
      for (const PeResource& r : resources)
        if (SamePeResourceKey(r.type, PeResourceName("DATA")) && SamePeResourceKey(r.name, PeResourceName(name)))
          return std::string(r.data.begin(), r.data.end());
      return "(none)";
    };
    // A successful case without a projectName is the long one: its 510 bytes of UTF-8 must have
    // become 255 bytes of E9.
    EXPECT_EQ(data("PROJECTNAME"), c.projectName ? c.projectName : std::string(255, '\xE9'));
    EXPECT_EQ(data("INSTALLERNAME"), c.installerName ? c.installerName : "(none)");
  }

  // The native program shows UTF-8, so it gets the name as typed, and no code page.
  std::string message;
  ASSERT_EQ(0, RunProcess({BuiltProgram("zendrel-pack"), BuiltProgram("ZendrelDownloader"), dir / "native",
                           "--name", "Caf\xC3\xA9", "--torrent", dir / "demo.torrent"}, &message)) << message;
  std::vector<TrailerEntry> entries = EntriesOf(dir / "native");
  // The name is read through entries[0] next, so an empty list has to end the test here.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(ReadFileBytes(dir / "native").substr(entries[0].offset, entries[0].size), "Caf\xC3\xA9");
  // The name and torrent are acceptable, so the --code-page option alone must cause the refusal,
  // even though 1252 is the default for Windows programs.
  EXPECT_NE(0, RunProcess({BuiltProgram("zendrel-pack"), BuiltProgram("ZendrelDownloader"), dir / "native2",
                           "--code-page", "1252", "--name", "Demo", "--torrent", dir / "demo.torrent"}, &message));
  EXPECT_NE(message.find("Windows executables only"), std::string::npos) << message;
}

// Signing: the time stamp's own signature must verify against the authorities the
// maker names (the system's bundle unless --timestamp-ca), and nothing on the way
// is written through a link planted beside OUTPUT.
TEST_F(PackTool, ATimeStampMustComeFromATrustedAuthority) {
  // Signing and the test authority need these programs. On a machine without them the test is
  // skipped instead of failing.
  for (const char* tool : {"/usr/bin/osslsigncode", "/usr/bin/openssl"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-packages)";
  std::vector<std::uint8_t> fixture = MakePeFixture({});
  WriteFileBytes(dir / "windows.exe", std::string(fixture.begin(), fixture.end()));
  std::string certificate;
  ASSERT_EQ(0, RunProcess({std::string(ZENDREL_SOURCE_DIR) + "/scripts/windows/make-test-cert", dir / "secrets"},
                          &certificate));
  ProcessOptions options;
  options.outputPath = dir / "tsa.log";
  ChildProcess tsa = StartProcess(
      {"/usr/bin/python3", std::string(ZENDREL_SOURCE_DIR) + "/tests/windows/timestamp_authority.py", dir / "tsa"},
      options);
  // The authority's address is known only from its own output, so the test waits until that
  // appears in the log.
  ASSERT_TRUE(WaitForText(dir / "tsa.log", "http://", 60)) << ReadFileBytes(dir / "tsa.log");
  std::string url = ReadFileBytes(dir / "tsa.log");
  url = url.substr(url.find("http://"));
  url = url.substr(0, url.find('\n'));
  // A neighbour plants links under the names a packer of the next few hundred
  // process ids might pick; none is written through.
  WriteFileBytes(dir / "victim", "untouched");
  // The kernel file holds the process id last given out in this namespace. The leading "0" makes
  // an empty text parse as zero instead of throwing, and has no other effect since the number is
  // read as decimal.
  long lastPid = std::stol("0" + ReadFileBytes("/proc/sys/kernel/ns_last_pid"));
  // Covers the next 399 process ids with three suffixes and two names each, 2394 links in all.
  // They must be in place before the packer starts, because its process id isn't known beforehand.
  for (long pid = lastPid + 1; pid < lastPid + 400; ++pid)
    for (const char* suffix : {".packing-", ".unsigned-", ".signed-"}) {
      std::string name = "out.exe" + std::string(suffix) + std::to_string(pid);
      std::filesystem::create_symlink(dir / "victim", dir / name);
      std::filesystem::create_symlink(dir / "victim", dir / (name + ".log"));
    }

  // Both runs use this one argument list, and the second only adds --timestamp-ca. The different
  // outcome can then come only from the authority that is named.
  std::vector<std::string> sign{BuiltProgram("zendrel-pack"), dir / "windows.exe", dir / "out.exe", "--torrent",
                                dir / "demo.torrent", "--name", "Demo", "--sign", dir / "secrets/test-codesign.crt",
                                dir / "secrets/test-codesign.key", "--timestamp", url};
  std::string message;
  // The throw-away authority is in no system bundle.
  EXPECT_NE(0, RunProcess(sign, &message, 120));
  EXPECT_NE(message.find("not signed by an authority in /etc/ssl/certs/ca-certificates.crt"), std::string::npos)
      << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  // The time stamp is refused late, after packing has begun, and even then no output may appear
  // under the final name.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.exe"));
  // Named as the one that signs time stamps, it is accepted.
  sign.insert(sign.end(), {"--timestamp-ca", dir / "tsa/ca.crt"});
  EXPECT_EQ(0, RunProcess(sign, &message, 120)) << message;
  EXPECT_TRUE(std::filesystem::exists(dir / "out.exe"));
  // The authority has to stay up until both signing runs are over, since each run asks it for a
  // time stamp.
  StopProcess(tsa);
  // All planted links lead to this one file, so its unchanged content covers every one of them.
  EXPECT_EQ(ReadFileBytes(dir / "victim"), "untouched");
  // Searching backwards from position 0 can match only at the start, so npos means that the name
  // doesn't begin with the packer's working prefix. The check covers what both the refused and the
  // accepted run left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".zendrel-pack", 0), std::string::npos)
        << "left behind: " << entry.path();
}

}  // namespace
