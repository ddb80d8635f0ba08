// Running a Windows program under Wine (x86_64 only: this kernel runs no 32-bit
// code) from a test, bounded in time, with every process it starts stopped again.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct WineRun {
  bool started = false;
  int exitCode = -1;
  std::string output;                          // the program's stdout and stderr, and its log
  std::map<std::string, std::string> files;    // what the program wrote into its output folder
};

bool WineAvailable();

// Writes `exe` into a fresh folder, runs it with that folder's out\ subfolder (as
// a Windows path) as its only argument, and collects what it wrote there. The
// Wine prefix is ZENDREL_WINE_PREFIX when set, else a throw-away one.
WineRun RunUnderWine(const std::vector<std::uint8_t>& exe, int timeoutSeconds);
