/*
 * Points the process environment at a test's temporary folder in SetUp and puts the earlier values
 * back in TearDown. StoreMachineIdText plants a stored value between the two.
 */
#include "tests/reporting/user_store_fixture.h"

#include <cstdlib>
#include <filesystem>


void UserStoreTest::SetUp() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Kept apart from the text because an unset variable and an empty one both save as "", yet
  // TearDown must unset only the former.
  hadXdg_ = xdg != nullptr;
  hadHome_ = home != nullptr;
  savedXdg_ = xdg ? xdg : "";
  savedHome_ = home ? home : "";
  std::filesystem::create_directories(dir / "home");
  setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
}

void UserStoreTest::TearDown() {
  hadXdg_ ? setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  hadHome_ ? setenv("HOME", savedHome_.c_str(), 1) : unsetenv("HOME");
}

void UserStoreTest::StoreMachineIdText(const std::string& text) {
  std::filesystem::create_directories(ConfigHome() + "/Zendrel/Core");
  WriteFileBytes(MachineIdFile(), text);
}

bool IsUpperHex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
