// A generated multi-file data set for tests and the demo: a top folder holding
// setup.exe and files of odd sizes, one spanning several 4 MiB pieces.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DatasetFile {
  std::string path;  // relative to the top folder, '/'-separated
  std::uint64_t size;
};

// The files of the set; largeBytes sets the size of the file spanning several pieces.
std::vector<DatasetFile> DatasetFiles(std::uint64_t largeBytes);

// Writes parent/name/... with contents determined by the salt; false on a write error.
// Different salts give different torrents, so swarms running side by side never mix.
bool WriteDataset(const std::string& parent, const std::string& name, std::uint64_t largeBytes,
                  const std::string& salt);
