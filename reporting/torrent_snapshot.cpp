#include "reporting/torrent_snapshot.h"

const char kWebSeedClientPrefix[] = "URL seed @ ";

bool IsWebSeedPeer(const peer_info& peer) {
  return peer.web_seed_connection &&
         peer.client.compare(0, sizeof kWebSeedClientPrefix - 1, kWebSeedClientPrefix) == 0;
}
