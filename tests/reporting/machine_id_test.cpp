// The machine identifier: its text form, its parser, and loading or making it
// through the per-user store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "reporting/machine_id.h"
#include "tests/reporting/report_test_state.h"
#include "tests/reporting/user_store_fixture.h"

namespace fs = std::filesystem;

namespace {

// A copy of the global id bytes, so that one comparison covers all 32 and a failure prints them.
std::vector<std::uint8_t> Bytes() { return std::vector<std::uint8_t>(machineIdBytes, machineIdBytes + 32); }

// What machineIdBytes holds while no id is loaded: three question marks (0x3F) and 29 zeros.
// Parsing writes over it from the start, so whatever a short or broken text does not reach still
// shows these bytes.
std::vector<std::uint8_t> Placeholder() {
  std::vector<std::uint8_t> bytes(32, 0);
  bytes[0] = bytes[1] = bytes[2] = 0x3F;
  return bytes;
}

// A placeholder whose first bytes are replaced.
std::vector<std::uint8_t> PlaceholderStartingWith(std::vector<std::uint8_t> start) {
  std::vector<std::uint8_t> bytes = Placeholder();
  std::copy(start.begin(), start.end(), bytes.begin());
  return bytes;
}

// The bytes 0 to 31 as 64 upper-case digits.
const char kSequenceText[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

TEST(MachineIdText, FormatsUpperCaseHexHighNibbleFirst) {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  char text[70];
  // The filler makes a missing terminator visible: the string comparison would run on into the
  // z's. The text needs 65 bytes, its zero included.
  std::memset(text, 'z', sizeof text);
  // The result counts the digits without the terminator.
  EXPECT_EQ(FormatMachineIdHex(text, bytes), 64);
  EXPECT_STREQ(text, kSequenceText);
  // Unequal nibbles in the first byte show which one is written first, and the last byte must land
  // at characters 62 and 63.
  bytes[0] = 0xAB;
  bytes[31] = 0xF0;
  FormatMachineIdHex(text, bytes);
  EXPECT_EQ(std::string(text, 2), "AB");
  EXPECT_EQ(std::string(text + 62, 2), "F0");
}

// Each test starts as a new run of the program: nothing loaded yet.
class MachineIdTest : public UserStoreTest {
 protected:
  // The base fixture goes first on the way in and last on the way out, so the id is forgotten
  // while the test's own store is still set up.
  void SetUp() override {
    UserStoreTest::SetUp();
    ForgetLoadedMachineId();
  }
  void TearDown() override {
    ForgetLoadedMachineId();
    UserStoreTest::TearDown();
  }
};

class MachineIdParse : public MachineIdTest {};

// The result is the number of whole bytes, or -1 for a bad text. In "ABC" the odd digit fills the
// high half of the second byte (0xC0) but is not counted, so the result is 1. "12-4" fails at the
// dash and keeps the 0x12 already written, while 65 digits are refused before any byte changes.
TEST_F(MachineIdParse, PartialTextsOverwriteOnlyTheStartOfThePlaceholder) {
  struct Case {
    std::string text;
    int result;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> sequence(32);
  for (int i = 0; i < 32; ++i) sequence[i] = static_cast<std::uint8_t>(i);
  const Case cases[] = {
      {"ABC", 1, PlaceholderStartingWith({0xAB, 0xC0})},
      {"12-4", -1, PlaceholderStartingWith({0x12})},
      {std::string(65, 'A'), -1, Placeholder()},
      {"", 0, Placeholder()},
      {kSequenceText, 32, sequence},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 32, sequence},
      {"ab", 1, PlaceholderStartingWith({0xAB})},
  };
  for (const Case& c : cases) {
    // Puts the placeholder back; otherwise bytes parsed in the case before would show behind a
    // shorter text.
    ForgetLoadedMachineId();
    EXPECT_EQ(ParseMachineIdHex(static_cast<std::uint32_t>(c.text.size()), c.text.c_str()), c.result) << c.text;
    EXPECT_EQ(Bytes(), c.bytes) << c.text;
  }
}

class MachineIdStore : public MachineIdTest {};

TEST_F(MachineIdStore, FirstRunMakesAndStoresAnIdThatTheNextRunReadsBack) {
  // Not even the folder exists yet, so the first call has to create it along with the file.
  ASSERT_FALSE(fs::exists(ConfigHome()));
  std::uint8_t first[32];
  char* text = GetMachineId(first);
  std::string stored = ReadFileBytes(MachineIdFile());
  EXPECT_TRUE(IsUpperHex64(stored)) << stored;
  EXPECT_EQ(std::string(text), stored);
  EXPECT_EQ(GetMachineId(nullptr), text);  // later calls hand out the same buffer

  // The unchanged file time shows that the second run only read the id; equal contents alone would
  // not rule out a rewrite of the same text.
  auto written = fs::last_write_time(MachineIdFile());
  ForgetLoadedMachineId();
  std::uint8_t second[32];
  GetMachineId(second);
  EXPECT_EQ(0, std::memcmp(first, second, 32));
  EXPECT_EQ(fs::last_write_time(MachineIdFile()), written);
  EXPECT_EQ(ReadFileBytes(MachineIdFile()), stored);
}

// A stored text is kept even when it does not parse in full, so text and bytes can disagree: for
// "12-4" the text is handed out whole while the bytes are 0x12 followed by the rest of the
// placeholder.
TEST_F(MachineIdStore, StoredTextIsUsedAsItIsAndNeverWrittenBack) {
  struct Case {
    std::string stored;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> sequence(32);
  for (int i = 0; i < 32; ++i) sequence[i] = static_cast<std::uint8_t>(i);
  const Case cases[] = {
      {"ABC", PlaceholderStartingWith({0xAB, 0xC0})},
      {"12-4", PlaceholderStartingWith({0x12})},
      {std::string(65, 'A'), Placeholder()},
      {std::string(255, 'A'), Placeholder()},  // the longest text the store hands out
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", sequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 70));
    StoreMachineIdText(c.stored);
    ForgetLoadedMachineId();
    EXPECT_EQ(std::string(GetMachineId(nullptr)), c.stored);
    EXPECT_EQ(Bytes(), c.bytes);
    EXPECT_EQ(ReadFileBytes(MachineIdFile()), c.stored);
  }
}

TEST_F(MachineIdStore, EmptyOrOversizedStoredValueIsReplacedByANewId) {
  // 256 is the first length that is refused, one more than the 255 accepted above. The long values
  // are all valid hex digits, so it is their length that rules them out.
  for (const std::string& stored : {std::string(), std::string(256, 'A'), std::string(1000, '0')}) {
    SCOPED_TRACE(stored.size());
    StoreMachineIdText(stored);
    ForgetLoadedMachineId();
    std::string made = GetMachineId(nullptr);
    EXPECT_TRUE(IsUpperHex64(made)) << made;
    EXPECT_EQ(ReadFileBytes(MachineIdFile()), made);
  }
}

TEST_F(MachineIdStore, WithoutXdgConfigHomeTheStoreIsUnderHome) {
  unsetenv("XDG_CONFIG_HOME");
  std::string made = GetMachineId(nullptr);
  EXPECT_EQ(ReadFileBytes(dir / "home/.config/Zendrel/Core/machineid"), made);
}

TEST_F(MachineIdStore, AStoreThatCannotBeWrittenStillGivesAnIdForThisRun) {
  // A plain file in the folder's place makes the write fail even for root, whom folder permissions
  // would not stop.
  WriteFileBytes(ConfigHome(), "a file where the folder should be");
  std::string made = GetMachineId(nullptr);
  EXPECT_TRUE(IsUpperHex64(made));
  ForgetLoadedMachineId();
  EXPECT_NE(std::string(GetMachineId(nullptr)), made);  // the next run makes another
}

TEST(MachineIdFallback, SeedsWithTimeTimesProcessIdAndKeepsTheLowByteOfEachDraw) {
  std::uint8_t a[32], b[32], c[32];
  // The seed is 1700000000 * 4242 modulo 2^32 = 149910016. Adding 2^32 to the time adds a multiple
  // of 2^32 to the product, which leaves the seed as it was.
  MakeFallbackMachineIdBytes(1700000000, 4242, a);
  MakeFallbackMachineIdBytes(1700000000, 4242, b);
  EXPECT_EQ(0, std::memcmp(a, b, 32));
  // The seed is the product modulo 2^32: times that give the same product give the same bytes.
  MakeFallbackMachineIdBytes(1700000000 + (1ll << 32), 4242, c);
  EXPECT_EQ(0, std::memcmp(a, c, 32));
  // Replays the expected draws from the same seed. rand has one state for the whole process, so no
  // other draw may come between this and the loop.
  std::srand(static_cast<unsigned>(static_cast<std::uint32_t>(1700000000) * 4242u));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a[i], std::rand() & 0xFF) << i;
}

}  // namespace
