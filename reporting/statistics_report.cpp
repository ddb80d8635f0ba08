/*
 * Sums the bytes received from the web seed and from the own address block, then serialises them
 * with the snapshot's figures into a fixed layout. The writers share one cursor, so the order of
 * the calls is the layout, and a field added, dropped or resized shifts all that follow. The
 * writes must add up to exactly 224 bytes.
 */
#include "reporting/statistics_report.h"

#include <cstring>

#include "deployment_settings.h"

const IPv4Network ownAddressBlock = {ZENDREL_OWN_ADDRESS_BLOCK_BASE, 21};

namespace {

// Each writes one little-endian field at `at` and moves it past the field.
void PutU32(std::uint8_t*& at, std::uint32_t value) {
  // Shifting out the low byte first fixes the order whatever the host's: 0x01020304 goes out as 04
  // 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) *at++ = static_cast<std::uint8_t>(value >> shift);
}
void PutI32(std::uint8_t*& at, std::int32_t value) { PutU32(at, static_cast<std::uint32_t>(value)); }
// Low half first; going through unsigned keeps the shift well defined for negatives, so -1 becomes
// eight FF bytes.
void PutI64(std::uint8_t*& at, std::int64_t value) {
  PutU32(at, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
  PutU32(at, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
}
void PutF32(std::uint8_t*& at, float value) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  // Copies the bit pattern, not the number: 0.5f goes out as 00 00 00 3F.
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(at, bits);
}
void PutFlag(std::uint8_t*& at, bool value) { PutU32(at, value ? 1 : 0); }

bool InOwnAddressBlock(const peer_address& address) {
  if (!address.isV4) return false;
  std::uint32_t host = static_cast<std::uint32_t>(address.bytes[0]) << 24 |
                       static_cast<std::uint32_t>(address.bytes[1]) << 16 |
                       static_cast<std::uint32_t>(address.bytes[2]) << 8 | address.bytes[3];
  // For a /21 the shift is 11, so a third byte of 15 masks to 8, and third bytes 8 to 15 share a
  // block. The prefix length must be 1 to 32, as a shift by 32 is undefined.
  std::uint32_t mask = ~std::uint32_t{0} << (32 - ownAddressBlock.prefixLength);
  return (host & mask) == (ownAddressBlock.base & mask);
}

}  // namespace

void BuildStatisticsPayload(const torrent_status& s, bool force, bool webSeedActive,
                            const std::vector<peer_info>& peers, std::uint8_t payload[kStatisticsPayloadBytes]) {
  // Only the connections open now count: a closed connection's bytes are gone from the list.
  std::int64_t webSeedBytes = 0;
  std::int64_t ownBlockBytes = 0;
  for (const peer_info& peer : peers) {
    // Tested first, so a web seed inside the own block counts once.
    if (IsWebSeedPeer(peer))
      webSeedBytes += peer.total_download;
    else if (InOwnAddressBlock(peer.ip))
      ownBlockBytes += peer.total_download;
  }

  std::uint8_t* at = payload;
  // The size leaves out itself and the force flag: 224 - 8 = 216.
  PutU32(at, kStatisticsRecordBytes);
  PutFlag(at, force);
  PutFlag(at, webSeedActive);
  // Keeps the 64-bit fields at multiples of 8; the next starts at byte 16.
  PutU32(at, 0);  // reserved
  PutI64(at, webSeedBytes);
  PutI64(at, ownBlockBytes);
  PutFlag(at, s.paused);
  PutF32(at, s.progress);
  PutI64(at, s.total_download);
  PutI64(at, s.total_upload);
  PutI64(at, s.total_payload_download);
  PutI64(at, s.total_payload_upload);
  PutI64(at, s.total_failed_bytes);
  PutI64(at, s.total_redundant_bytes);
  PutF32(at, s.download_rate);
  PutF32(at, s.upload_rate);
  PutF32(at, s.download_payload_rate);
  PutF32(at, s.upload_payload_rate);
  PutI32(at, s.num_seeds);
  PutI32(at, s.num_peers);
  PutI32(at, s.num_complete);
  PutI32(at, s.num_incomplete);
  PutI32(at, s.list_seeds);
  PutI32(at, s.list_peers);
  PutI32(at, s.connect_candidates);
  PutI32(at, s.num_pieces);
  PutI64(at, s.total_done);
  PutI64(at, s.total_wanted_done);
  PutI64(at, s.total_wanted);
  PutF32(at, s.distributed_copies);
  PutI32(at, s.block_size);
  PutI32(at, s.num_uploads);
  PutI32(at, s.num_connections);
  PutI32(at, s.uploads_limit);
  PutI32(at, s.connections_limit);
  PutI64(at, s.all_time_upload);
  PutI64(at, s.all_time_download);
  PutI32(at, s.active_time);
  PutI32(at, s.seeding_time);
  PutI32(at, s.seed_rank);
  PutI32(at, s.last_scrape);
  PutFlag(at, s.has_incoming);
  PutU32(at, 0);  // padding: the record measures 216 bytes
}
