#include "reporting/statistics_report.h"

#include <cstring>

#include "deployment_settings.h"

const IPv4Network ownAddressBlock = {ZENDREL_OWN_ADDRESS_BLOCK_BASE, 21};

namespace {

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
    if (IsWebSeedPeer(peer))
      webSeedBytes += peer.total_download;
    else if (InOwnAddressBlock(peer.ip))
      ownBlockBytes += peer.total_download;
  }

  // Reserved and padding stay 0.
  std::memset(payload, 0, kStatisticsPayloadBytes);
  auto put = [payload](StatisticsField field, std::int64_t value) { PutStatisticsInteger(payload, field, value); };
  auto real = [payload](StatisticsField field, float value) { PutStatisticsReal(payload, field, value); };
  using F = StatisticsField;
  put(F::recordLength, kStatisticsRecordBytes);
  put(F::forced, force);
  put(F::webSeedActive, webSeedActive);
  put(F::webSeedBytes, webSeedBytes);
  put(F::ownBlockBytes, ownBlockBytes);
  put(F::paused, s.paused);
  real(F::progress, s.progress);
  put(F::total_download, s.total_download);
  put(F::total_upload, s.total_upload);
  put(F::total_payload_download, s.total_payload_download);
  put(F::total_payload_upload, s.total_payload_upload);
  put(F::total_failed_bytes, s.total_failed_bytes);
  put(F::total_redundant_bytes, s.total_redundant_bytes);
  real(F::download_rate, s.download_rate);
  real(F::upload_rate, s.upload_rate);
  real(F::download_payload_rate, s.download_payload_rate);
  real(F::upload_payload_rate, s.upload_payload_rate);
  put(F::num_seeds, s.num_seeds);
  put(F::num_peers, s.num_peers);
  put(F::num_complete, s.num_complete);
  put(F::num_incomplete, s.num_incomplete);
  put(F::list_seeds, s.list_seeds);
  put(F::list_peers, s.list_peers);
  put(F::connect_candidates, s.connect_candidates);
  put(F::num_pieces, s.num_pieces);
  put(F::total_done, s.total_done);
  put(F::total_wanted_done, s.total_wanted_done);
  put(F::total_wanted, s.total_wanted);
  real(F::distributed_copies, s.distributed_copies);
  put(F::block_size, s.block_size);
  put(F::num_uploads, s.num_uploads);
  put(F::num_connections, s.num_connections);
  put(F::uploads_limit, s.uploads_limit);
  put(F::connections_limit, s.connections_limit);
  put(F::all_time_upload, s.all_time_upload);
  put(F::all_time_download, s.all_time_download);
  put(F::active_time, s.active_time);
  put(F::seeding_time, s.seeding_time);
  put(F::seed_rank, s.seed_rank);
  put(F::last_scrape, s.last_scrape);
  put(F::has_incoming, s.has_incoming);
}
