/*
 * Splits a raw report frame into named fields, so that the JSON lines and the store work from the
 * same values. DecodeReport reads the header at fixed offsets, finds the payload behind the
 * project name and lets the kind choose a decoder for it. Bounds are not tested here, so the frame
 * must have passed its fault check first.
 */
#include "collector/report_fields.h"

#include <cstring>

#include "wire/outcome_text.h"
#include "wire/wire_bytes.h"

namespace {

std::vector<StatisticsValue> DecodeStatistics(const std::uint8_t* payload) {
  std::vector<StatisticsValue> values;
  values.reserve(kStatisticsFieldCount);
  for (const StatisticsFieldLayout& field : kStatisticsFields) {
    bool real = field.type == WireType::F32;
    values.push_back({&field, real, real ? 0 : StatisticsInteger(payload, field),
                      real ? StatisticsReal(payload, field) : 0.0});
  }
  return values;
}

}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t count, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: the byte 0xA7 gives "a7", or "A7" with `upper`.
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

ReportFields DecodeReport(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t* f = frame.data();
  // The name ends at its zero byte, and the payload starts right after that.
  std::size_t nameLength = std::strlen(reinterpret_cast<const char*>(f + kFrameProjectNameAt));
  const std::uint8_t* payload = f + kFrameProjectNameAt + nameLength + 1;
  std::size_t payloadLength = frame.size() - kFrameOverheadBytes - nameLength;

  // The braces zero hasOutcome and outcome, which stay so for kinds other than Outcome.
  ReportFields r{};
  r.kind = WireU32(f + kFrameKindAt);
  r.nonce = HexText(f + kFrameNonceAt, kFrameNonceBytes, false);
  r.machineId = HexText(f + kFrameMachineIdAt, kFrameMachineIdBytes, true);
  r.torrentId = HexText(f + kFrameTorrentIdAt, kFrameTorrentIdBytes, false);
  r.locale = WireU32(f + kFrameLocaleAt);
  r.fixed = WireU32(f + kFrameFixedValueAt);
  r.project.assign(reinterpret_cast<const char*>(f + kFrameProjectNameAt), nameLength);
  r.payload.assign(reinterpret_cast<const char*>(payload), payloadLength);
  // A Statistics frame with another payload length leaves the list empty, which both writers take
  // as no statistics.
  if (r.kind == static_cast<std::uint32_t>(ReportKind::Statistics) && payloadLength == kStatisticsPayloadBytes)
    r.statistics = DecodeStatistics(payload);
  if (r.kind == static_cast<std::uint32_t>(ReportKind::Outcome))
    r.hasOutcome = ParseOutcomeText(payload, payloadLength, r.outcome);
  return r;
}
