// The registry layer over the per-user file store of this platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "reporting/registry.h"
#include "tests/reporting/user_store_fixture.h"

namespace fs = std::filesystem;

namespace {

class FileStore : public UserStoreTest {
 protected:
  // Opens the path, writes text (when given) and reads machineid back.
  struct Use {
    int opened;
    int written;
    int read;
    std::string text;
  };
  Use OpenWriteRead(const char* path, const char* text) {
    Use use{};
    RegistryKey* key = NewRegistryKey();
    use.opened = OpenRegistryKey(key, "%s", path);
    use.written = text ? WriteMachineIdValue(key, text) : -1;
    FreeRegistryKey(key);
    key = NewRegistryKey();
    OpenRegistryKey(key, "%s", path);
    char buffer[256] = "left over";
    use.read = ReadMachineIdValue(key, buffer);
    use.text = buffer;
    FreeRegistryKey(key);
    return use;
  }
};

TEST_F(FileStore, WriteCreatesTheKeyWithParentsAndStoresTheTextAlone) {
  Use use = OpenWriteRead("HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", "ABC");
  EXPECT_EQ(use.opened, 1);
  EXPECT_EQ(use.written, 1);
  EXPECT_EQ(use.read, 1);
  EXPECT_EQ(use.text, "ABC");
  EXPECT_EQ(ReadFileBytes(MachineIdFile()), "ABC");  // three bytes, no terminator
  EXPECT_EQ(ListFiles(ConfigHome()), std::vector<std::string>{"Zendrel/Core/machineid"});  // no temporary left
}

TEST_F(FileStore, ReadingAMissingKeyGivesEmptyTextAndCreatesNothing) {
  Use use = OpenWriteRead("HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", nullptr);
  EXPECT_EQ(use.opened, 1);
  EXPECT_EQ(use.read, 0);
  EXPECT_EQ(use.text, "");
  EXPECT_FALSE(fs::exists(ConfigHome()));
}

TEST_F(FileStore, RootNameIgnoresCaseAndTheSeparatorAfterItIsSkippedWhateverItIs) {
  ASSERT_EQ(OpenWriteRead("HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", "one").written, 1);
  EXPECT_EQ(OpenWriteRead("hkey_current_user\\SOFTWARE\\Zendrel\\Core", nullptr).text, "one");
  EXPECT_EQ(OpenWriteRead("HKEY_CURRENT_USER/SOFTWARE\\Zendrel\\Core", nullptr).text, "one");
  EXPECT_EQ(OpenWriteRead("HKEY_CURRENT_USERxSOFTWARE\\Zendrel\\Core", "two").written, 1);
  EXPECT_EQ(ReadFileBytes(MachineIdFile()), "two");
}

TEST_F(FileStore, UnknownRootOpensNothingAndAWriteCreatesNothing) {
  for (const char* path : {"HKCU\\SOFTWARE\\Zendrel\\Core", "HKEY_CURRENT\\SOFTWARE\\Zendrel\\Core", ""}) {
    SCOPED_TRACE(path);
    Use use = OpenWriteRead(path, "ABC");
    EXPECT_EQ(use.opened, 0);
    EXPECT_EQ(use.written, 0);
    EXPECT_EQ(use.read, 0);
  }
  EXPECT_FALSE(fs::exists(ConfigHome()));
}

TEST_F(FileStore, KeysWithoutAPlaceInTheUserStoreAreRefused) {
  for (const char* path : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendrel\\Core", "HKEY_CURRENT_USER\\Environment",
                           "HKEY_CURRENT_USER\\SOFTWARE", "HKEY_CURRENT_USER\\SOFTWARE\\..\\Core",
                           "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\\\Core", "HKEY_CURRENT_USER\\SOFTWARE\\a/b"}) {
    SCOPED_TRACE(path);
    Use use = OpenWriteRead(path, "ABC");
    EXPECT_EQ(use.opened, 1);  // a known root: the path is kept for creating it
    EXPECT_EQ(use.written, 0);
  }
  EXPECT_FALSE(fs::exists(ConfigHome()));
}

TEST_F(FileStore, ValuesOf256BytesOrMoreReadAsAbsent) {
  struct Case {
    std::size_t size;
    int read;
  };
  for (Case c : {Case{255, 1}, Case{256, 0}, Case{4096, 0}, Case{0, 1}}) {
    std::string stored(c.size, 'A');
    StoreMachineIdText(stored);
    Use use = OpenWriteRead("HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", nullptr);
    EXPECT_EQ(use.read, c.read) << c.size;
    EXPECT_EQ(use.text, c.read ? stored : std::string()) << c.size;
  }
}

// Anything but a regular file in the value's place reads as absent, at once: a
// FIFO without a writer would block a plain open for good.
TEST_F(FileStore, AnythingButARegularFileInThePlaceOfTheValueReadsAsAbsentWithoutBlocking) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& scratch);
  };
  const Case cases[] = {
      {"folder", [](const std::string& path, const std::string&) { fs::create_directories(path); }},
      {"FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      // A link to a readable file with a valid-looking value: only refusing to follow
      // links keeps it out (a link to a FIFO would be caught by O_NONBLOCK alone).
      {"link to a regular file",
       [](const std::string& path, const std::string& scratch) {
         std::ofstream(scratch) << std::string(64, 'A');
         fs::create_symlink(scratch, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ConfigHome());
    fs::remove_all(dir / "scratch");
    fs::create_directories(ConfigHome() + "/Zendrel/Core");
    c.make(MachineIdFile(), dir / "scratch");
    auto reading = std::async(std::launch::async, [this] {
      return OpenWriteRead("HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", nullptr);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Free the blocked reader: a writer that comes and goes ends its open.
      int fd = open(MachineIdFile().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      ADD_FAILURE() << "the read blocked";
    }
    Use use = reading.get();
    EXPECT_EQ(use.read, 0);
    EXPECT_EQ(use.text, "");
  }
}

TEST_F(FileStore, RecordStatesFollowOpenAndEnsure) {
  RegistryKey* key = NewRegistryKey();
  EXPECT_EQ(key->isOpen, 0);
  EXPECT_EQ(key->existed, 0);
  EXPECT_EQ(key->pendingPath, nullptr);
  ASSERT_EQ(OpenRegistryKey(key, "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\%s", "Core"), 1);
  EXPECT_EQ(key->isOpen, 0);  // missing: the path is remembered
  EXPECT_STREQ(key->pendingPath, "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core");
  EXPECT_EQ(EnsureRegistryKey(key), 1);
  EXPECT_EQ(key->isOpen, 1);  // created
  EXPECT_EQ(key->existed, 0);
  EXPECT_TRUE(fs::is_directory(ConfigHome() + "/Zendrel/Core"));
  FreeRegistryKey(key);

  key = NewRegistryKey();
  ASSERT_EQ(OpenRegistryKey(key, "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\%s", "Core"), 1);
  EXPECT_EQ(key->isOpen, 1);  // opened
  EXPECT_EQ(key->existed, 1);
  EXPECT_EQ(key->pendingPath, nullptr);
  FreeRegistryKey(key);
}

}  // namespace
