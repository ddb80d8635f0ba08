// A small hand-made Windows executable for the PE resource tests: a code section
// with a debug directory, a resource section with two entries, and optionally a
// relocation section after it, a trailing COFF symbol table and a certificate.
#pragma once
#include <cstdint>
#include <vector>

struct PeFixtureOptions {
  bool pe32Plus = false;
  bool relocationsAfterResources = true;  // false: the resource section is the last one
  bool withSymbolTable = false;
  bool withCertificate = false;
  int paddingSections = 0;  // more sections between code and resources, to fill the header
  // Nonzero (a multiple of the section alignment, 0x1000): the last section's
  // addresses reach up to here, a large virtual size over its little data.
  std::uint32_t lastSectionEnd = 0;
};

// Fixed contents, so tests can look for them after a rewrite.
extern const std::vector<std::uint8_t> kFixtureOldTorrent;     // DATA TORRENT 0x0400
extern const std::vector<std::uint8_t> kFixtureRcdata;         // RCDATA #1 0x0409
extern const std::vector<std::uint8_t> kFixtureDebugData;      // what the debug directory points at
extern const std::vector<std::uint8_t> kFixtureSymbolTable;    // symbols and string table
extern const std::vector<std::uint8_t> kFixtureCertificate;    // the whole WIN_CERTIFICATE

std::vector<std::uint8_t> MakePeFixture(const PeFixtureOptions& options);
