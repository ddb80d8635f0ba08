// The statistics record: the torrent's transfer figures, with the bytes received
// from the web seed and from the maker's own peers counted apart.
#pragma once
#include <cstdint>
#include <vector>

#include "reporting/torrent_snapshot.h"
#include "wire/statistics_record.h"

// The maker's own /21 network, a build setting; its peers are summed in ownBlockBytes.
struct IPv4Network {
  std::uint32_t base;  // host order
  int prefixLength;
};
extern const IPv4Network ownAddressBlock;

// Lays out the payload (wire/statistics_record.h) from the snapshot, whether the web seed is part of
// the torrent, and the peer list.
void BuildStatisticsPayload(const torrent_status& status, bool force, bool webSeedActive,
                            const std::vector<peer_info>& peers, std::uint8_t payload[kStatisticsPayloadBytes]);
