// The statistics record: the torrent's transfer figures, with the bytes received
// from the web seed and from the maker's own peers counted apart.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/engine.h"

constexpr std::uint32_t kStatisticsPayloadBytes = 224;
constexpr std::uint32_t kStatisticsRecordBytes = 216;
constexpr double kStatisticsIntervalSeconds = 300.0;

// When the last statistics report went out, in seconds since 1970; 0 before the first.
extern std::int64_t lastStatisticsReportTime;

// The maker's own /21 network, a build setting; its peers are summed in ownBlockBytes.
struct IPv4Network {
  std::uint32_t base;  // host order
  int prefixLength;
};
extern const IPv4Network ownAddressBlock;

// Lays out the 224-byte payload from the snapshot, the peer list and webSeedActive.
void BuildStatisticsPayload(const torrent_status& status, bool force, const std::vector<peer_info>& peers,
                            std::uint8_t payload[kStatisticsPayloadBytes]);
