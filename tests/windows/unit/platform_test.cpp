// The small Windows bindings under the program: ANSI text to and from the
// engine's UTF-8, the executable's path, host names and random bytes through
// the system's own services.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/project_lock.h"
#include "platform/text.h"
#include "reporting/report_services.h"
#include "reporting/report_sockets.h"

namespace {

// The lock is the session's named mutex: a second take of one project finds it,
// whoever holds it, while another project's lock is free.
TEST(ProjectLock, OneHolderPerProject) {
  std::uint8_t project[32] = {0x5a, 0x3d};
  std::uint8_t other[32] = {0x5a, 0x3e};
  project[19] = other[19] = static_cast<std::uint8_t>(GetCurrentProcessId());
  EXPECT_TRUE(TakeProjectLock(project));
  EXPECT_FALSE(TakeProjectLock(project));
  EXPECT_TRUE(TakeProjectLock(other));
  char name[100] = "Local\\ZendrelDownloader-5a3d";
  for (int i = 2; i < 19; ++i) std::strcat(name, "00");
  std::snprintf(name + std::strlen(name), 3, "%02x", project[19]);
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
  EXPECT_NE(mutex, nullptr) << name;
  if (mutex) CloseHandle(mutex);
}

TEST(EngineText, AnsiLettersBecomeUtf8AndComeBack) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system uses " << GetACP();
  struct Case {
    std::string ansi, utf8;
  };
  const Case cases[] = {
      {"C:\\Downloads", "C:\\Downloads"},
      {"C:\\Caf\xE9\\\xC4rger", "C:\\Caf\xC3\xA9\\\xC3\x84rger"},
      {"\x80 \x9F \xFF", "\xE2\x82\xAC \xC5\xB8 \xC3\xBF"},  // the euro sign and the Y with diaeresis of 1252
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToEngineText(c.ansi.c_str()), c.utf8) << c.ansi;
    EXPECT_EQ(EngineTextToAnsi(c.utf8), c.ansi) << c.ansi;
  }
}

// A name from the torrent that code page 1252 cannot hold exactly comes back empty,
// never as the look-alike the system's best fit would make of it: the full-width
// dots and backslash would otherwise leave the download folder.
TEST(EngineText, TextWithoutAnExactAnsiFormIsRefused) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system uses " << GetACP();
  const char* const cases[] = {
      "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\xBC" "setup.exe",  // full-width "..\" (best fit: "..\setup.exe")
      "Caf\xC3\xA9\xEF\xBC\x8E\xEF\xBC\x8E",           // one such letter among exact ones
      "\xE2\x88\x95" "etc",                         // U+2215 DIVISION SLASH (best fit: '/')
      "\xC4\x89" "a",                                // U+0109 (best fit: 'c')
      "\xE6\x97\xA5\xE6\x9C\xAC",                      // no 1252 form at all (the default '?')
      "Caf\xC3",                                    // broken UTF-8
  };
  for (const char* utf8 : cases) EXPECT_EQ(EngineTextToAnsi(utf8), "") << utf8;
}

TEST(EngineText, AFolderNamedInUtf8IsTheOneTheProgramNamesInAnsi) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string ansi = std::string(temp) + "zendrel-caf\xE9-" + std::to_string(GetCurrentProcessId());
  std::string utf8 = AnsiToEngineText(ansi.c_str());
  int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  ASSERT_GT(wide, 0) << "not valid UTF-8";
  std::wstring path(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &path[0], wide);
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_NE(GetFileAttributesA(ansi.c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveDirectoryW(path.c_str());
}

TEST(ExecutablePath, IsTheFullPathAndIsCutAndTerminatedToTheBuffer) {
  char full[MAX_PATH];
  GetExecutablePath(full, sizeof full);
  std::string path = full;
  EXPECT_EQ(kPathSeparator, '\\');
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "windows_binding_tests.exe") << path;

  for (std::size_t size : {std::size_t{1}, std::size_t{5}, path.size(), path.size() + 1}) {
    char buffer[MAX_PATH + 8];
    std::memset(buffer, 'x', sizeof buffer);
    GetExecutablePath(buffer, size);
    EXPECT_EQ(std::string(buffer), path.substr(0, size - 1)) << size;
    EXPECT_EQ(buffer[size], 'x') << "wrote past a buffer of " << size;
  }
}

TEST(HostNames, DottedQuadsAndLocalhostResolveThroughWinsock) {
  ASSERT_TRUE(StartSocketLibrary());
  std::vector<IPv4Address> quad = ResolveHostIPv4("127.1.2.3");
  ASSERT_EQ(quad.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(quad[0].bytes, quad[0].bytes + 4), (std::vector<std::uint8_t>{127, 1, 2, 3}));
  bool loopback = false;
  for (const IPv4Address& a : ResolveHostIPv4("localhost")) loopback = loopback || a.bytes[0] == 127;
  EXPECT_TRUE(loopback);
}

// The draw asks for no key container, so a user who has none (every new
// profile) still gets the system's random bytes rather than a fallback.
bool DeleteDefaultKeyContainer() {
  HCRYPTPROV provider = 0;
  return CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET) != FALSE;
}

TEST(RandomBytes, DrawsNeedNoKeyContainerAndDifferEachTime) {
  DeleteDefaultKeyContainer();
  HCRYPTPROV provider = 0;
  ASSERT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, 0))
      << "the user still has a default key container";
  std::uint8_t first[32] = {}, second[32] = {};
  ASSERT_TRUE(DrawCryptoRandom(first, sizeof first));
  ASSERT_TRUE(DrawCryptoRandom(second, sizeof second));
  EXPECT_NE(0, std::memcmp(first, second, 32));
}

// The folder browser and the installer launch run on a thread that start-up has
// made a single-threaded COM apartment: asking for another kind is refused.
TEST(UserInterfaceThread, IsASingleThreadedComApartment) {
  PrepareUserInterfaceThread();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // already so
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
