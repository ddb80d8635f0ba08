// zendrel-collector's command line: what it listens on, where reports go, the
// fault options, and the limits that keep hostile clients cheap.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collector/address_privacy.h"
#include "collector/frame_check.h"

enum class Fault { None, NeverAnswer, WrongByte, CloseAtOnce };

// The largest connection table that may be asked for.
constexpr std::uint32_t kMostConnections = 20000;

struct Settings {
  std::vector<std::string> listen;
  std::string out;
  std::string db;
  std::map<std::uint16_t, Fault> faults;
  std::uint32_t maxBytes = kLargestFrameBytes;
  double readTimeout = 20.0;
  // The program sends its whole frame at once, so its header is there at once; a
  // connection that stays silent is let go long before the read time-out.
  double headerTimeout = 3.0;
  // The program opens one connection at a time; a few more leave room for
  // machines behind one address.
  std::uint32_t maxPerAddress = 16;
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
