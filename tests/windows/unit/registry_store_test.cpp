// The registry layer and the machine id over the real registry of the Windows
// bindings (reporting/registry_store_win32.cpp): what reaches the registry, in
// which type and size, and that the machine id survives from one run of a
// program to the next.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "reporting/machine_id.h"
#include "reporting/registry.h"

namespace {

const char kTestRoot[] = "SOFTWARE\\ZendrelTests";
const char kCoreKey[] = "SOFTWARE\\Zendrel\\Core";

struct RawValue {
  bool present = false;
  DWORD type = 0;
  std::string bytes;  // as stored: wide characters for text values
};

// Reads a value as the registry holds it (wide text), past any layer of ours.
RawValue ReadRaw(const std::string& subKey, const wchar_t* name) {
  RawValue value;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.present = RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.bytes[0]),
                                     &size) == ERROR_SUCCESS;
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  return value;
}

bool KeyExists(const std::string& subKey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Stores a value exactly as given: text types as wide characters through the W
// call (the A call may add a terminator of its own), other types as raw bytes.
void StoreRaw(const std::string& subKey, DWORD type, const std::string& data) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::string bytes = data;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    bytes.clear();
    for (char c : data) bytes += std::string{c, '\0'};
  }
  ASSERT_EQ(RegSetValueExW(key, L"machineid", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A stored text value as ASCII, without the one terminator the registry may
// have added; anything else after the text stays visible.
std::string StoredText(const RawValue& value) {
  std::string text;
  for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) text += value.bytes[i];
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

class RealRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot);
    subKey = std::string(kTestRoot) + "\\Run\\Core";
    path = "HKEY_CURRENT_USER\\" + subKey;
  }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot); }

  // Opens the path, writes text (when given) and reads machineid back, each
  // through a record of its own, as the program does.
  struct Use {
    int opened, written, read;
    std::string text;
  };
  static Use OpenWriteRead(const std::string& keyPath, const char* text) {
    Use use{};
    RegistryKey* key = NewRegistryKey();
    use.opened = OpenRegistryKey(key, "%s", keyPath.c_str());
    use.written = text ? WriteMachineIdValue(key, text) : -1;
    FreeRegistryKey(key);
    key = NewRegistryKey();
    OpenRegistryKey(key, "%s", keyPath.c_str());
    char buffer[256] = "left over";
    use.read = ReadMachineIdValue(key, buffer);
    use.text = buffer;
    FreeRegistryKey(key);
    return use;
  }

  std::string subKey, path;
};

TEST_F(RealRegistry, WriteCreatesTheKeyWithItsParentsAndStoresTheText) {
  ASSERT_FALSE(KeyExists(kTestRoot));
  RegistryKey* key = NewRegistryKey();
  ASSERT_EQ(OpenRegistryKey(key, "HKEY_CURRENT_USER\\%s\\Run\\%s", kTestRoot, "Core"), 1);
  EXPECT_EQ(key->isOpen, 0);
  EXPECT_EQ(key->existed, 0);
  EXPECT_FALSE(KeyExists(subKey)) << "opening created the key";
  EXPECT_EQ(WriteMachineIdValue(key, "ABC"), 1);
  EXPECT_EQ(key->isOpen, 1);
  FreeRegistryKey(key);

  RawValue stored = ReadRaw(subKey, L"machineid");
  ASSERT_TRUE(stored.present);
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(StoredText(stored), "ABC");

  Use use = OpenWriteRead(path, nullptr);
  EXPECT_EQ(use.read, 1);
  EXPECT_EQ(use.text, "ABC");
}

TEST_F(RealRegistry, ReadingAMissingKeyGivesEmptyTextAndCreatesNothing) {
  Use use = OpenWriteRead(path, nullptr);
  EXPECT_EQ(use.opened, 1);
  EXPECT_EQ(use.read, 0);
  EXPECT_EQ(use.text, "");
  EXPECT_FALSE(KeyExists(kTestRoot));
}

TEST_F(RealRegistry, RootNamesIgnoreCaseAndUnknownRootsOpenAndWriteNothing) {
  ASSERT_EQ(OpenWriteRead(path, "one").written, 1);
  EXPECT_EQ(OpenWriteRead("hkey_current_user\\" + subKey, nullptr).text, "one");
  EXPECT_EQ(OpenWriteRead("HKEY_CURRENT_USER/" + subKey, nullptr).text, "one");
  Use unknown = OpenWriteRead("HKCU\\" + subKey, "two");
  EXPECT_EQ(unknown.opened, 0);
  EXPECT_EQ(unknown.written, 0);
  EXPECT_EQ(OpenWriteRead(path, nullptr).text, "one");
}

TEST_F(RealRegistry, OnlyTextValuesUnder256BytesAreRead) {
  struct Case {
    DWORD type;
    std::string data;
    int read;
    std::string text;
  };
  const Case cases[] = {
      {REG_SZ, "ABC", 1, "ABC"},
      {REG_EXPAND_SZ, "%TEMP%\\x", 1, "%TEMP%\\x"},  // read as stored, never expanded
      // Text as other programs store it, with its terminator: 255 bytes fit, 256 do
      // not. (Without a terminator, Wine counts the one it adds when reading.)
      {REG_SZ, std::string(254, 'F') + '\0', 1, std::string(254, 'F')},
      {REG_SZ, std::string(255, 'F') + '\0', 0, ""},
      {REG_SZ, std::string(256, 'F'), 0, ""},
      {REG_DWORD, std::string("ABC\0", 4), 0, ""},
      {REG_BINARY, "0011223344", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " / " + std::to_string(c.data.size()));
    StoreRaw(subKey, c.type, c.data);
    Use use = OpenWriteRead(path, nullptr);
    EXPECT_EQ(use.read, c.read);
    EXPECT_EQ(use.text, c.text);
  }
}

TEST_F(RealRegistry, WritingKeepsAnExpandStringTypeAndStoresPlainStringsOtherwise) {
  struct Case {
    DWORD existingType;
    std::string existing;
    DWORD written;
  };
  const Case cases[] = {
      {REG_SZ, "old", REG_SZ},
      {REG_EXPAND_SZ, "old", REG_EXPAND_SZ},
      {REG_EXPAND_SZ, std::string(5000, 'x'), REG_EXPAND_SZ},
      {REG_DWORD, std::string("\1\0\0\0", 4), REG_SZ},
      {REG_BINARY, "", REG_SZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existingType);
    StoreRaw(subKey, c.existingType, c.existing);
    EXPECT_EQ(OpenWriteRead(path, "ABC").written, 1);
    RawValue stored = ReadRaw(subKey, L"machineid");
    EXPECT_EQ(stored.type, c.written);
    EXPECT_EQ(StoredText(stored), "ABC");
  }
}

// One run of a program that asks for the machine id (this test program, started
// again with only the test below, which writes the id into the file named by
// ZENDREL_MACHINE_ID_OUT). Returns what it wrote; empty when it failed.
std::string MachineIdOfANewRun() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string out = std::string(temp) + "zendrel-machine-id-" + std::to_string(GetCurrentProcessId()) + ".txt";
  DeleteFileA(out.c_str());
  SetEnvironmentVariableA("ZENDREL_MACHINE_ID_OUT", out.c_str());
  std::string command = std::string("\"") + self +
                        "\" --gtest_filter=MachineIdRun.DISABLED_WritesItsMachineId --gtest_also_run_disabled_tests";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string text;
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream in(out, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  SetEnvironmentVariableA("ZENDREL_MACHINE_ID_OUT", nullptr);
  DeleteFileA(out.c_str());
  return text;
}

bool IsUpperHex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(MachineIdRun, DISABLED_WritesItsMachineId) {
  const char* out = std::getenv("ZENDREL_MACHINE_ID_OUT");
  ASSERT_NE(out, nullptr);
  std::ofstream(out, std::ios::binary) << GetMachineId(nullptr);
}

TEST(MachineIdAcrossRuns, TheFirstRunStoresANewIdThatTheNextRunUses) {
  RegDeleteTreeA(HKEY_CURRENT_USER, kCoreKey);
  std::string first = MachineIdOfANewRun();
  ASSERT_TRUE(IsUpperHex64(first)) << first;
  RawValue stored = ReadRaw(kCoreKey, L"machineid");
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(StoredText(stored), first);

  EXPECT_EQ(MachineIdOfANewRun(), first);
  EXPECT_EQ(StoredText(ReadRaw(kCoreKey, L"machineid")), first);

  // Removed, the next run makes another.
  RegDeleteTreeA(HKEY_CURRENT_USER, kCoreKey);
  std::string third = MachineIdOfANewRun();
  EXPECT_TRUE(IsUpperHex64(third)) << third;
  EXPECT_NE(third, first);
}

TEST(MachineIdAcrossRuns, AStoredLowerCaseExpandStringIsUsedAsItIsAndLeftAlone) {
  const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  StoreRaw(kCoreKey, REG_EXPAND_SZ, lower);
  EXPECT_EQ(MachineIdOfANewRun(), lower);
  RawValue stored = ReadRaw(kCoreKey, L"machineid");
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(StoredText(stored), lower);
  RegDeleteTreeA(HKEY_CURRENT_USER, kCoreKey);
}

}  // namespace
