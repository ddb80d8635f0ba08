#include "collector/frame_check.h"

#include <cstring>

#include "wire/outcome_text.h"
#include "wire/statistics_record.h"
#include "wire/wire_bytes.h"

namespace {

// Why the payload is not what a report of this kind carries, or empty.
std::string PayloadFault(std::uint32_t kind, const std::uint8_t* payload, std::size_t length) {
  long values[kOutcomeValues];
  switch (static_cast<ReportKind>(kind)) {
    case ReportKind::Start:
      return length == 0 ? std::string() : "start report with a payload";
    case ReportKind::Outcome:
      return ParseOutcomeText(payload, length, values) ? std::string() : "outcome text is not five values";
    case ReportKind::Statistics:
      if (length != kStatisticsPayloadBytes) return "statistics payload of " + std::to_string(length) + " bytes";
      if (StatisticsInteger(payload, StatisticsFieldOf(StatisticsField::recordLength)) != kStatisticsRecordBytes)
        return "statistics record length field is not " + std::to_string(kStatisticsRecordBytes);
      if (std::string count = ImplausibleByteCount(payload); !count.empty()) return "implausible " + count;
      return std::string();
  }
  return "unknown report kind " + std::to_string(kind);
}

}  // namespace

std::uint32_t FrameLengthFromHeader(const std::uint8_t* header) {
  if (std::memcmp(header + kFrameMagicAt, kFrameMagic, sizeof kFrameMagic) != 0) return 0;
  return WireU32(header + kFrameLengthAt);
}

std::string ImplausibleByteCount(const std::uint8_t* payload) {
  for (const StatisticsFieldLayout& field : kStatisticsFields) {
    if (field.type != WireType::I64) continue;
    std::int64_t value = StatisticsInteger(payload, field);
    if (value < 0 || value > kMostPlausibleBytes)
      return std::string(field.name) + " of " + std::to_string(value) + " bytes";
  }
  return std::string();
}

std::string FrameFault(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t* f = frame.data();
  if (frame.size() < kMinimumFrameBytes) return "shorter than a frame";
  if (std::memcmp(f + kFrameMagicAt, kFrameMagic, sizeof kFrameMagic) != 0) return "no QMR magic";
  if (WireU32(f + kFrameLengthAt) != frame.size()) return "length field does not match";
  if (std::memcmp(f + kFrameTagAt, kFrameTag, sizeof kFrameTag) != 0) return "no KVT tag";
  if (WireU32(f + kFrameFixedValueAt) != kFrameFixedValue) return "fixed value is not 1";
  const void* nameEnd = std::memchr(f + kFrameProjectNameAt, 0, frame.size() - kFrameProjectNameAt);
  if (!nameEnd || static_cast<const std::uint8_t*>(nameEnd) == f + frame.size() - 1)
    return "project name runs into the end";
  std::size_t nameLength = static_cast<const std::uint8_t*>(nameEnd) - (f + kFrameProjectNameAt);
  if (nameLength > kMaximumProjectNameBytes)
    return "project name longer than " + std::to_string(kMaximumProjectNameBytes) + " bytes";
  if (frame.back() != 0) return "payload without its zero byte";
  return PayloadFault(WireU32(f + kFrameKindAt), f + kFrameProjectNameAt + nameLength + 1,
                      frame.size() - kMinimumFrameBytes - nameLength);
}
