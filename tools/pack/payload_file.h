// Places a project's payload (name, installer path, torrent) into a built downloader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PackRequest {
  std::vector<std::uint8_t> projectName;
  bool hasInstaller = false;
  std::vector<std::uint8_t> installerName;
  std::vector<std::uint8_t> torrent;
  bool unchecked = false;  // skip the limits so that tests can place out-of-limit items
};

// Empty when the payload respects the downloader's limits, else the reason.
std::string CheckPayload(const PackRequest& request);

bool IsPe(const std::vector<std::uint8_t>& file);

// The input executable with the payload placed into it (any earlier payload replaced).
bool PackExecutable(const std::vector<std::uint8_t>& input, const PackRequest& request,
                    std::vector<std::uint8_t>* output, std::string* error);
