// Windows locale identifiers for POSIX locale names.
#pragma once
#include <cstdint>

constexpr std::uint32_t kLcidEnglishUnitedStates = 0x0409;

// "de_DE.UTF-8@euro" → 0x0407. A language without a known territory gets the
// language's main locale; "C", "POSIX", empty or unknown names give en-US.
std::uint32_t LcidFromLocaleName(const char* name);
