// zendrel-collector's command line: what it listens on, where reports go, and the
// limits that keep hostile clients cheap.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "collector/address_privacy.h"
#include "collector/connection_table.h"
#include "collector/frame_check.h"

struct Settings {
  std::vector<std::string> listen;
  std::string out;
  std::string db;
  std::uint32_t maxBytes = kLargestFrameBytes;
  // The connection table's deadlines and per-address limit; its size is maxConnections.
  ConnectionLimits limits;
  // 0: as many as the process's descriptors allow, less a few for itself.
  std::uint32_t maxConnections = 0;
  // ADDRESS:PORT of the HTTP listener for /metrics, /healthz and /readyz; empty: none.
  std::string metrics;
  // What is kept of a client's address; the network alone by default.
  AddressKeeping keepAddresses = AddressKeeping::Short;
  // Reports older than this many days are deleted; 0 keeps them.
  std::uint32_t keepDays = 0;
};

// Reads the options after the program's name; false with the reason on a bad one.
bool ParseSettings(int argc, char** argv, Settings* s, std::string* why);
// A whole decimal number from low to high: digits only, no sign or blank.
bool ParseWhole(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t* value);
bool ParsePort(const char* text, std::uint16_t* port);
