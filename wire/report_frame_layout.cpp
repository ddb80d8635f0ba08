#include "wire/report_frame_layout.h"

#include <cstring>

#include "wire/wire_bytes.h"

const FrameHeaderField kFrameHeaderFields[] = {
    {"magic", kFrameMagicAt, 4, "\"QMR\" and a zero byte"},
    {"frame length", kFrameLengthAt, 4, "bytes of the whole frame, magic and this field included: 98 + N + P"},
    {"nonce", kFrameNonceAt, kFrameNonceBytes, "random bytes drawn for this frame alone"},
    {"tag", kFrameTagAt, 4, "\"KVT\" and a zero byte"},
    {"machine identifier", kFrameMachineIdAt, kFrameMachineIdBytes, "the machine's 32 identifier bytes"},
    {"torrent identifier", kFrameTorrentIdAt, kFrameTorrentIdBytes, "the 20-byte info-hash, then 12 zero bytes"},
    {"locale", kFrameLocaleAt, 4, "the user's default locale, a Windows LCID"},
    {"fixed value", kFrameFixedValueAt, 4, "always 1"},
    {"report kind", kFrameKindAt, 4, "1 start, 2 outcome, 3 statistics"},
};
const std::size_t kFrameHeaderFieldCount = sizeof kFrameHeaderFields / sizeof kFrameHeaderFields[0];

const char* ReportKindName(std::uint32_t kind) {
  switch (static_cast<ReportKind>(kind)) {
    case ReportKind::Start: return "start";
    case ReportKind::Outcome: return "outcome";
    case ReportKind::Statistics: return "statistics";
  }
  return "unknown";
}

std::vector<std::uint8_t> LayOutReportFrame(const ReportFrameHeader& header, const void* payload,
                                            std::uint32_t payloadLength) {
  std::size_t nameLength = std::strlen(header.projectName);
  std::vector<std::uint8_t> frame(kFrameProjectNameAt);
  std::uint8_t* f = frame.data();
  std::memcpy(f + kFrameMagicAt, kFrameMagic, sizeof kFrameMagic);
  std::memcpy(f + kFrameNonceAt, header.nonce, kFrameNonceBytes);
  std::memcpy(f + kFrameTagAt, kFrameTag, sizeof kFrameTag);
  std::memcpy(f + kFrameMachineIdAt, header.machineId, kFrameMachineIdBytes);
  std::memcpy(f + kFrameTorrentIdAt, header.torrentId, kFrameTorrentIdBytes);
  PutWireU32(f + kFrameLocaleAt, header.locale);
  PutWireU32(f + kFrameFixedValueAt, kFrameFixedValue);
  PutWireU32(f + kFrameKindAt, header.kind);
  frame.reserve(kFrameOverheadBytes + nameLength + payloadLength);
  frame.insert(frame.end(), header.projectName, header.projectName + nameLength + 1);
  const auto* p = static_cast<const std::uint8_t*>(payload);
  if (payloadLength > 0) frame.insert(frame.end(), p, p + payloadLength);
  frame.push_back(0);
  PutWireU32(frame.data() + kFrameLengthAt, static_cast<std::uint32_t>(frame.size()));
  return frame;
}
