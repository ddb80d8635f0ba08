#include "wire/statistics_record.h"

#include "wire/wire_bytes.h"

namespace {

// Every field in its place: in enum order, one after the other without a gap, each
// as wide as its type, the last ending with the payload, the record's length
// field first.
constexpr bool TableIsWhole() {
  std::size_t end = 0;
  for (std::size_t i = 0; i < kStatisticsFieldCount; ++i) {
    const StatisticsFieldLayout& f = kStatisticsFields[i];
    if (static_cast<std::size_t>(f.field) != i || f.offset != end || f.width != WireTypeWidth(f.type)) return false;
    end += f.width;
  }
  return end == kStatisticsPayloadBytes &&
         kStatisticsPayloadBytes - StatisticsFieldOf(StatisticsField::webSeedActive).offset == kStatisticsRecordBytes;
}
static_assert(TableIsWhole(), "the statistics table must tile the 224-byte payload");

}  // namespace

const char* WireTypeName(WireType type) {
  switch (type) {
    case WireType::U32: return "u32";
    case WireType::Boolean: return "boolean";
    case WireType::I32: return "i32";
    case WireType::I64: return "i64";
    case WireType::F32: return "f32";
  }
  return "?";
}

void PutStatisticsInteger(std::uint8_t* payload, StatisticsField field, std::int64_t value) {
  const StatisticsFieldLayout& f = StatisticsFieldOf(field);
  if (f.type == WireType::I64)
    PutWireU64(payload + f.offset, static_cast<std::uint64_t>(value));
  else
    PutWireU32(payload + f.offset, static_cast<std::uint32_t>(value));
}

void PutStatisticsReal(std::uint8_t* payload, StatisticsField field, float value) {
  PutWireF32(payload + StatisticsFieldOf(field).offset, value);
}

std::int64_t StatisticsInteger(const std::uint8_t* payload, const StatisticsFieldLayout& field) {
  const std::uint8_t* at = payload + field.offset;
  switch (field.type) {
    case WireType::I64: return static_cast<std::int64_t>(WireU64(at));
    case WireType::I32: return static_cast<std::int32_t>(WireU32(at));
    default: return WireU32(at);
  }
}

float StatisticsReal(const std::uint8_t* payload, const StatisticsFieldLayout& field) {
  return WireF32(payload + field.offset);
}
