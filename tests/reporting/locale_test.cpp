// The locale field on systems without Windows locale identifiers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reporting/locale_lcid.h"
#include "reporting/report_services.h"

namespace {

// The encoding and the modifier do not affect the result: "en_GB.UTF-8@euro" gives 0x0809 like
// plain en_GB. An unknown language, an empty name, "C", "POSIX" and null all end at US English,
// 0x0409.
TEST(LocaleIdentifier, LocaleNamesMapToWindowsIdentifiers) {
  struct Case {
    const char* name;
    std::uint32_t lcid;
  };
  const Case cases[] = {
      {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0C07},      {"fr_CA.ISO-8859-1", 0x0C0C},
      {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816},       {"zh_TW.Big5", 0x0404}, {"en_GB.UTF-8@euro", 0x0809},
      {"de_BE.UTF-8", 0x0407},  // unknown territory: the language's main locale
      {"nl", 0x0413},           {"C", 0x0409},          {"C.UTF-8", 0x0409},    {"POSIX", 0x0409},
      {"", 0x0409},             {"xx_YY", 0x0409},      {nullptr, 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(LcidFromLocaleName(c.name), c.lcid) << (c.name ? c.name : "(null)");
}

class UserLocale : public ::testing::Test {
 protected:
  // The tests change the environment of the whole process, so both variables are saved first.
  // present_ tells an unset variable from an empty one, which saved_ alone cannot.
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LANG"}) {
      const char* value = std::getenv(v);
      saved_.push_back(value ? value : "");
      present_.push_back(value != nullptr);
    }
  }
  void TearDown() override {
    // Must keep the order used in SetUp, since the saved values are matched by index.
    const char* names[] = {"LC_ALL", "LANG"};
    for (int i = 0; i < 2; ++i)
      present_[i] ? setenv(names[i], saved_[i].c_str(), 1) : unsetenv(names[i]);
  }
  std::vector<std::string> saved_;
  std::vector<bool> present_;
};

TEST_F(UserLocale, LcAllWinsOverLangAndEmptyValuesFallThrough) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(UserDefaultLcid(), 0x0407u);
  setenv("LC_ALL", "", 1);
  // An empty LC_ALL counts as unset, so LANG decides: fr_FR is 0x040C. With both unset the default
  // 0x0409 remains.
  EXPECT_EQ(UserDefaultLcid(), 0x040Cu);
  unsetenv("LC_ALL");
  unsetenv("LANG");
  EXPECT_EQ(UserDefaultLcid(), 0x0409u);
}

}  // namespace
