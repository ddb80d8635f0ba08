// The parsed embedded torrent, shared with the engine's torrent by reference count.
#pragma once
#include <cstdint>
#include <memory>

#include <libtorrent/torrent_info.hpp>

extern std::shared_ptr<lt::torrent_info> torrentMetadata;

// Parses the TORRENT bytes into torrentMetadata; false when the engine refuses them.
bool ParseTorrentMetadata(const void* bytes, std::uint32_t size);

// SHA-1 of the bencoded info dictionary exactly as the torrent holds it.
void TorrentInfoHash(std::uint8_t hash[20]);
