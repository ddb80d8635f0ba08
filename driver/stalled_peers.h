// Peers that hold requests and have stopped answering them, let go while another
// peer could take those blocks at once.
#pragma once
#include <cstddef>
#include <vector>

struct peer_standing {
  bool snubbed;       // the engine found it silent past its request time-out
  int requestsHeld;   // our requests it has not answered
  bool waitingForBlocks;  // it serves us (not choking us, not snubbed, has data we
                          // want) and found no free block left to ask for: end game
};

// The indexes of the peers to disconnect: every snubbed peer that holds requests,
// provided another peer serves us and waits for blocks. The engine itself times such
// a peer's requests out one at a time, and while it holds them, other peers take
// those blocks one at a time, one round trip each (end game); disconnected, all its
// blocks are free at once. Otherwise nothing is let go: before the end game there are
// other blocks to fetch, a silent peer alone may still answer, and a peer let go may
// come back only after a minute.
std::vector<std::size_t> PeersToRelease(const std::vector<peer_standing>& peers);
