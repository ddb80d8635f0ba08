// The embedded torrent parsed as the program parses it at start-up, from any bytes.
#include <cstdlib>

#include "driver/torrent_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ParseTorrentMetadata(data, static_cast<std::uint32_t>(size))) {
    std::uint8_t hash[20];
    TorrentInfoHash(hash);
    if (torrentMetadata->num_files() <= 0 || torrentMetadata->info_section().empty()) std::abort();
    torrentMetadata.reset();
  }
  return 0;
}
