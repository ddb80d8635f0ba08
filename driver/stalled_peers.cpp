#include "driver/stalled_peers.h"

std::vector<std::size_t> PeersToRelease(const std::vector<peer_standing>& peers) {
  std::vector<std::size_t> release;
  bool anyServing = false;
  for (const peer_standing& p : peers) anyServing = anyServing || p.waitingForBlocks;
  if (!anyServing) return release;
  for (std::size_t i = 0; i < peers.size(); ++i)
    if (peers[i].snubbed && peers[i].requestsHeld > 0) release.push_back(i);
  return release;
}
