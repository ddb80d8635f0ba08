/*
 * Parses the embedded torrent once into a shared object, from which the info-hash is later
 * computed.
 */
#include "driver/torrent_metadata.h"

#include <cstring>

#include <libtorrent/hasher.hpp>

std::shared_ptr<lt::torrent_info> torrentMetadata;

bool ParseTorrentMetadata(const void* bytes, std::uint32_t size) {
  lt::error_code ec;
  auto parsed = std::make_shared<lt::torrent_info>(lt::span<char const>(
      static_cast<const char*>(bytes), static_cast<std::ptrdiff_t>(size)), ec, lt::from_span);
  if (ec || !parsed->is_valid() || parsed->num_files() == 0) return false;
  // Assigned only after every check has passed, so a refused torrent leaves the previous pointer
  // untouched.
  torrentMetadata = std::move(parsed);
  return true;
}

void TorrentInfoHash(std::uint8_t hash[20]) {
  lt::sha1_hash digest = lt::hasher(torrentMetadata->info_section()).final();
  std::memcpy(hash, digest.data(), 20);
}
