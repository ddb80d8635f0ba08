// The registry layer and the machine id over a registry with typed values. This
// executable links an in-memory registry in place of the platform's store.
#include <gtest/gtest.h>

#include <cstring>

#include "reporting/machine_id.h"
#include "reporting/registry.h"
#include "tests/support/fake_registry_store.h"

namespace {

// The name under which the fake registry files the key; the recorded calls use the same name.
const std::string kCore = FakeRegistryKeyName(RegistryRoot::CurrentUser, "SOFTWARE\\Zendrel\\Core");

class RegistryLayer : public ::testing::Test {
 protected:
  // The id's text and bytes are globals that outlive a test. An empty text stands for "not
  // loaded", so without this GetMachineId could hand out the id of an earlier test. The bytes go
  // back to three question marks and zeros.
  void SetUp() override {
    ResetFakeRegistry();
    machineIdText[0] = '\0';
    std::memset(machineIdBytes, 0, 32);
    std::memcpy(machineIdBytes, "???", 3);
  }

  // Writes straight into the map, past the registry layer, so it adds nothing to fakeRegistryCalls
  // and can store types that the layer itself would not write.
  void Store(std::uint32_t type, const std::string& data) { fakeRegistry[kCore]["machineid"] = {type, data}; }

  // Reads machineid through a fresh record, as the machine id does.
  std::pair<int, std::string> Read() {
    RegistryKey* key = NewRegistryKey();
    OpenRegistryKey(key, "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\%s", "Core");
    // The old content shows whether a failed read empties the buffer or leaves it alone; the tests
    // expect it emptied.
    char buffer[256] = "stale text";
    int result = ReadMachineIdValue(key, buffer);
    FreeRegistryKey(key);
    return {result, buffer};
  }

  int Write(const char* text) {
    RegistryKey* key = NewRegistryKey();
    OpenRegistryKey(key, "HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\%s", "Core");
    int result = WriteMachineIdValue(key, text);
    FreeRegistryKey(key);
    return result;
  }
};

// 255 characters and their zero just fill the 256-byte buffer, so 256 characters are refused and
// not cut short. Numbers and binary data are refused by type, even where their bytes would read as
// text.
TEST_F(RegistryLayer, OnlyTextValuesUnder256BytesAreRead) {
  struct Case {
    std::uint32_t type;
    std::string data;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {kRegSz, "ABC", 1, "ABC"},
      {kRegExpandSz, "ABC", 1, "ABC"},
      {kRegSz, std::string(255, 'F'), 1, std::string(255, 'F')},
      {kRegSz, std::string(256, 'F'), 0, ""},
      {kRegSz, std::string(300, 'F'), 0, ""},
      {kRegDword, std::string("ABC\0", 4), 0, ""},
      {kRegBinary, "0011223344", 0, ""},
  };
  for (const Case& c : cases) {
    Store(c.type, c.data);
    auto read = Read();
    EXPECT_EQ(read.first, c.result) << c.type << " / " << c.data.size();
    EXPECT_EQ(read.second, c.text) << c.type << " / " << c.data.size();
  }
}

// Only an existing expand-string type survives a write; a missing value or one of another type
// becomes a plain string. The old data plays no part, so 5000 characters, far more than a read
// accepts, still keep their type.
TEST_F(RegistryLayer, WritingKeepsAnExpandStringTypeAndStoresPlainStringsOtherwise) {
  struct Case {
    bool exists;
    std::uint32_t existingType;
    std::string existingData;
    std::uint32_t written;
  };
  const Case cases[] = {
      {false, 0, "", kRegSz},
      {true, kRegSz, "old", kRegSz},
      {true, kRegExpandSz, "old", kRegExpandSz},
      {true, kRegExpandSz, std::string(5000, 'x'), kRegExpandSz},
      {true, kRegDword, "1234", kRegSz},
      {true, kRegBinary, "", kRegSz},
  };
  for (const Case& c : cases) {
    // Clears what the case before wrote, which would otherwise decide the type in a case that
    // expects no value.
    ResetFakeRegistry();
    if (c.exists) Store(c.existingType, c.existingData);
    EXPECT_EQ(Write("ABC"), 1);
    EXPECT_EQ(fakeRegistry[kCore]["machineid"].type, c.written) << c.existingType;
    EXPECT_EQ(fakeRegistry[kCore]["machineid"].data, "ABC");
  }
}

TEST_F(RegistryLayer, AKeyThatCannotBeOpenedIsCreatedOnWriteWithItsParents) {
  EXPECT_EQ(Read().first, 0);
  EXPECT_TRUE(fakeRegistry.empty());  // reading creates nothing
  EXPECT_EQ(Write("ABC"), 1);
  EXPECT_TRUE(fakeRegistry.count(FakeRegistryKeyName(RegistryRoot::CurrentUser, "SOFTWARE\\Zendrel")));
  // The first open is the read, which fails and stops there. The write tries to open too, then
  // creates the key, asks for the value's type and stores 3 characters as type 1. The single close
  // belongs to the created key, as the failed opens left nothing to close.
  EXPECT_EQ(fakeRegistryCalls, (std::vector<std::string>{"open " + kCore, "open " + kCore, "create " + kCore,
                                                         "query machineid type", "set machineid 1 3", "close"}));
}

TEST_F(RegistryLayer, AKeyThatRefusesToOpenAndToBeCreatedGivesAFailedWrite) {
  // Naming the key makes it exist, so the failure comes from the refusal and not from a missing
  // key.
  fakeRegistry[kCore];
  fakeRegistryDenied.push_back(kCore);
  EXPECT_EQ(Read(), (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(Write("ABC"), 0);
}

// The name is matched as a prefix without regard to case, and what follows it is not looked at:
// "HKEY_CURRENT_CONFIGURATION" still finds HKEY_CURRENT_CONFIG. "HKEY_CURRENT" is shorter than the
// names it begins, so it finds none, and the short form HKCU is not known.
TEST_F(RegistryLayer, RootsAreFoundInTableOrderByTheirNamesAlone) {
  struct Case {
    const char* path;
    const char* root;
  };
  const Case cases[] = {
      {"HKEY_CURRENT_USER\\x", "HKEY_CURRENT_USER"},   {"hkey_current_user\\x", "HKEY_CURRENT_USER"},
      {"HKEY_USERS\\x", "HKEY_USERS"},                 {"hKeY_cLaSsEs_RoOt", "HKEY_CLASSES_ROOT"},
      {"HKEY_CURRENT_CONFIGURATION", "HKEY_CURRENT_CONFIG"}, {"HKEY_LOCAL_MACHINE/x", "HKEY_LOCAL_MACHINE"},
      {"HKCU\\x", nullptr},                            {"HKEY_CURRENT", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const RootKeyName* found = FindRootKey(c.path);
    if (!c.root)
      EXPECT_EQ(found, nullptr) << c.path;
    else
      EXPECT_STREQ(found ? found->name : "(none)", c.root) << c.path;
  }
}

TEST_F(RegistryLayer, TheCharacterAfterTheRootIsSkippedWhateverItIs) {
  for (const char* path : {"HKEY_CURRENT_USER\\SOFTWARE\\Zendrel\\Core", "HKEY_CURRENT_USER/SOFTWARE\\Zendrel\\Core",
                           "hkey_current_user#SOFTWARE\\Zendrel\\Core"}) {
    // Cleared for each path, so that the first recorded call is the open made for this one.
    fakeRegistryCalls.clear();
    RegistryKey* key = NewRegistryKey();
    // The whole path goes in as an argument, which shows that the root is looked up after
    // formatting.
    OpenRegistryKey(key, "%s", path);
    FreeRegistryKey(key);
    EXPECT_EQ(fakeRegistryCalls.front(), "open " + kCore) << path;
  }
}

TEST_F(RegistryLayer, MachineIdInLowerCaseOrAsExpandStringIsUsedAndLeftAsItIs) {
  const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  Store(kRegExpandSz, lower);
  std::uint8_t bytes[32];
  EXPECT_EQ(std::string(GetMachineId(bytes)), lower);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], i);
  EXPECT_EQ(fakeRegistry[kCore]["machineid"].data, lower);
  EXPECT_EQ(fakeRegistry[kCore]["machineid"].type, kRegExpandSz);
  // rfind from position 0 tests only the start of the call, so this fails on any recorded write.
  for (const std::string& call : fakeRegistryCalls) EXPECT_NE(call.rfind("set", 0), 0u) << call;
}

TEST_F(RegistryLayer, MachineIdOfAnotherTypeCountsAsMissingAndIsReplaced) {
  // Four bytes of a number: present, but not text, so the id counts as missing and a new one of 64
  // digits takes its place as a plain string.
  Store(kRegDword, std::string("\x01\x00\x00\x00", 4));
  std::string made = GetMachineId(nullptr);
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(fakeRegistry[kCore]["machineid"].type, kRegSz);
  EXPECT_EQ(fakeRegistry[kCore]["machineid"].data, made);
  // The second call is answered from memory, so the count of writes below stays at one.
  GetMachineId(nullptr);
  EXPECT_EQ(std::count(fakeRegistryCalls.begin(), fakeRegistryCalls.end(), "set machineid 1 64"), 1);
}

}  // namespace
