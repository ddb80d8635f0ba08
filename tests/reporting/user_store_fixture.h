// A private per-user store for one test: XDG_CONFIG_HOME and HOME point into a
// temporary folder, for this process and the programs it starts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string ConfigHome() const { return dir / "config"; }
  std::string MachineIdFile() const { return ConfigHome() + "/Zendrel/Core/machineid"; }
  void StoreMachineIdText(const std::string& text);

  TempDir dir;

 private:
  std::string savedXdg_, savedHome_;
  bool hadXdg_ = false, hadHome_ = false;
};

bool IsUpperHex64(const std::string& text);
