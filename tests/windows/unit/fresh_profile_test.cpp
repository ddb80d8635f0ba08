// Run by scripts/windows/test-all in Wine prefixes made for it alone: a user who
// has never run the program and has no default key container, as on a new
// Windows profile. The machine identifier and the nonces must come from the
// system's random source there, never from the fallbacks. The identifier is
// printed ("machine id: ...") so that the script can tell two profiles apart.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "reporting/machine_id.h"
#include "reporting/report_frame.h"
#include "reporting/report_services.h"

namespace {

TEST(FreshProfile, HasNoDefaultKeyContainerYetDrawsRandomBytes) {
  HCRYPTPROV provider = 0;
  EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, 0))
      << "this profile is not new: it has a default key container";
  std::uint8_t bytes[8] = {};
  EXPECT_TRUE(DrawCryptoRandom(bytes, sizeof bytes));
}

TEST(FreshProfile, MachineIdIsDrawnNotTheFallbackAndStored) {
  char stored[256];
  ASSERT_STREQ(ReadStoredMachineId(stored), "") << "this profile already holds a machine id";
  std::int64_t before = CurrentTime();
  std::string text = GetMachineId(nullptr);
  std::int64_t after = CurrentTime();
  ASSERT_EQ(text.size(), 64u);
  // The fallback is a function of the time and the process id: the identifier
  // matches it for none of the seconds the making took.
  for (std::int64_t t = before; t <= after; ++t) {
    std::uint8_t fallback[32];
    MakeFallbackMachineIdBytes(t, CurrentProcessId(), fallback);
    EXPECT_NE(0, std::memcmp(fallback, machineIdBytes, 32)) << "the fallback made the identifier";
  }
  EXPECT_EQ(std::string(ReadStoredMachineId(stored)), text);
  std::printf("machine id: %s\n", text.c_str());
}

TEST(FreshProfile, FrameNoncesDifferFromFrameToFrame) {
  std::vector<std::uint8_t> a = BuildReportFrame(1, nullptr, 0);
  std::vector<std::uint8_t> b = BuildReportFrame(1, nullptr, 0);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(0, std::memcmp(a.data() + 8, b.data() + 8, 8));
  EXPECT_EQ(0, std::memcmp(a.data() + 16, b.data() + 16, a.size() - 16));
}

}  // namespace
