#include "tools/collector/report_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int64_t I64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(p)) | static_cast<std::uint64_t>(U32(p + 4)) << 32);
}
float F32(const std::uint8_t* p) {
  std::uint32_t bits = U32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Hex(const std::uint8_t* p, std::size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}

// Report texts are single-byte ANSI: bytes above 127 are written as the Latin-1
// characters of the same number.
std::string JsonString(const std::uint8_t* p, std::size_t n) {
  std::string text = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}
std::string JsonString(const std::string& s) {
  return JsonString(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string Number(std::int64_t v) { return std::to_string(v); }
std::string Number(float v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char text[32];
  // Nine significant digits are enough to read the same float back: 0.1f is written as
  // 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// The statistics record's fields in payload order, by their names in the program.
enum class Field { U32, I32, I64, F32 };
struct StatisticsField {
  const char* name;
  Field type;
};
const StatisticsField kStatisticsFields[] = {
    {"recordLength", Field::U32}, {"forced", Field::U32}, {"webSeedActive", Field::U32},
    {"reserved", Field::U32}, {"webSeedBytes", Field::I64}, {"ownBlockBytes", Field::I64},
    {"paused", Field::U32}, {"progress", Field::F32}, {"total_download", Field::I64},
    {"total_upload", Field::I64}, {"total_payload_download", Field::I64},
    {"total_payload_upload", Field::I64}, {"total_failed_bytes", Field::I64},
    {"total_redundant_bytes", Field::I64}, {"download_rate", Field::F32}, {"upload_rate", Field::F32},
    {"download_payload_rate", Field::F32}, {"upload_payload_rate", Field::F32},
    {"num_seeds", Field::I32}, {"num_peers", Field::I32}, {"num_complete", Field::I32},
    {"num_incomplete", Field::I32}, {"list_seeds", Field::I32}, {"list_peers", Field::I32},
    {"connect_candidates", Field::I32}, {"num_pieces", Field::I32}, {"total_done", Field::I64},
    {"total_wanted_done", Field::I64}, {"total_wanted", Field::I64},
    {"distributed_copies", Field::F32}, {"block_size", Field::I32}, {"num_uploads", Field::I32},
    {"num_connections", Field::I32}, {"uploads_limit", Field::I32},
    {"connections_limit", Field::I32}, {"all_time_upload", Field::I64},
    {"all_time_download", Field::I64}, {"active_time", Field::I32}, {"seeding_time", Field::I32},
    {"seed_rank", Field::I32}, {"last_scrape", Field::I32}, {"has_incoming", Field::U32},
    {"padding", Field::U32},
};

std::string StatisticsJson(const std::uint8_t* p) {
  std::string json = "{";
  for (const StatisticsField& field : kStatisticsFields) {
    if (json.size() > 1) json += ",";
    json += "\"" + std::string(field.name) + "\":";
    switch (field.type) {
      case Field::U32: json += Number(static_cast<std::int64_t>(U32(p))); p += 4; break;
      case Field::I32: json += Number(static_cast<std::int64_t>(static_cast<std::int32_t>(U32(p)))); p += 4; break;
      case Field::I64: json += Number(I64(p)); p += 8; break;
      case Field::F32: json += Number(F32(p)); p += 4; break;
    }
  }
  return json + "}";
}

const char* const kOutcomeNames[] = {"outcomeDownloadSeen", "outcomePayloadSeen", "outcomePercent",
                                     "outcomeCompleted", "outcomeInstallLaunched"};

std::string OutcomeJson(const long values[5]) {
  std::string json = "{";
  for (int i = 0; i < 5; ++i)
    json += std::string(i ? "," : "") + "\"" + kOutcomeNames[i] + "\":" + std::to_string(values[i]);
  return json + "}";
}

// Why the payload is not what a report of this kind carries, or empty.
std::string PayloadFault(std::uint32_t kind, const std::uint8_t* payload, std::size_t length) {
  long values[5];
  switch (kind) {
    case 1:
      return length == 0 ? std::string() : "start report with a payload";
    case 2:
      return ParseOutcomeText(payload, length, values) ? std::string() : "outcome text is not five values";
    case 3:
      if (length != kStatisticsBytes) return "statistics payload of " + std::to_string(length) + " bytes";
      if (U32(payload) != kStatisticsLengthField) return "statistics record length field is not 216";
      return std::string();
  }
  return "unknown report kind " + std::to_string(kind);
}

const char* KindName(std::uint32_t kind) {
  switch (kind) {
    case 1: return "start";
    case 2: return "outcome";
    case 3: return "statistics";
  }
  return "unknown";
}

}  // namespace

std::uint32_t FrameLengthFromHeader(const std::uint8_t* header) {
  if (std::memcmp(header, "QMR", 4) != 0) return 0;
  return U32(header + 4);
}

// Reads strictly from left to right and stays within length, so the text needs no zero byte. When
// it returns false, the values before the bad one have already been written.
bool ParseOutcomeText(const std::uint8_t* text, std::size_t length, long values[5]) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + length;
  for (int i = 0; i < 5; ++i) {
    // Each value but the first takes the one blank before it; a second blank then fails as a value
    // without digits.
    if (i > 0 && (p == end || *p++ != ' ')) return false;
    const std::uint8_t* digits = p;
    long value = 0;
    while (p != end && *p >= '0' && *p <= '9' && p - digits < 10) value = value * 10 + (*p++ - '0');
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;  // none, or a leading zero
    // At most ten digits are read. "2147483648" fails the range, and an eleventh digit is left at
    // p, where it fails as something other than a blank.
    if (value > 2147483647L || (p != end && *p != ' ')) return false;
    values[i] = value;
  }
  // "1 2 3 4 5 " ends here with p on the last blank and is refused.
  return p == end;
}

std::string FrameFault(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < kMinimumFrameBytes) return "shorter than a frame";
  if (std::memcmp(frame.data(), "QMR", 4) != 0) return "no QMR magic";
  if (U32(frame.data() + 4) != frame.size()) return "length field does not match";
  if (std::memcmp(frame.data() + 16, "KVT", 4) != 0) return "no KVT tag";
  if (U32(frame.data() + 88) != 1) return "fixed value is not 1";
  const void* nameEnd = std::memchr(frame.data() + 96, 0, frame.size() - 96);
  if (!nameEnd || static_cast<const std::uint8_t*>(nameEnd) == frame.data() + frame.size() - 1)
    return "project name runs into the end";
  std::size_t nameLength = static_cast<const std::uint8_t*>(nameEnd) - (frame.data() + 96);
  if (nameLength > kMaximumProjectNameBytes) return "project name longer than 255 bytes";
  if (frame.back() != 0) return "payload without its zero byte";
  return PayloadFault(U32(frame.data() + 92), frame.data() + 97 + nameLength,
                      frame.size() - kMinimumFrameBytes - nameLength);
}

std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from) {
  const std::uint8_t* f = frame.data();
  std::size_t nameLength = std::strlen(reinterpret_cast<const char*>(f + 96));
  const std::uint8_t* payload = f + 97 + nameLength;
  std::size_t payloadLength = frame.size() - kMinimumFrameBytes - nameLength;
  std::uint32_t kind = U32(f + 92);

  char time[32];
  std::snprintf(time, sizeof time, "%.3f", from.time);
  std::string json = "{\"time\":" + std::string(time) + ",\"listen\":" + JsonString(from.listen) +
                     ",\"peer\":" + JsonString(from.peer) + ",\"answered\":" + (from.answered ? "true" : "false") +
                     ",\"kind\":\"" + KindName(kind) + "\",\"kindValue\":" + std::to_string(kind) +
                     ",\"frameLength\":" + std::to_string(frame.size()) + ",\"nonce\":\"" + Hex(f + 8, 8, false) +
                     "\",\"machineId\":\"" + Hex(f + 20, 32, true) + "\",\"torrentId\":\"" + Hex(f + 52, 32, false) +
                     "\",\"locale\":" + std::to_string(U32(f + 84)) + ",\"fixed\":" + std::to_string(U32(f + 88)) +
                     ",\"project\":" + JsonString(f + 96, nameLength) +
                     ",\"payloadLength\":" + std::to_string(payloadLength);

  long values[5];
  if (kind == 3) return json + ",\"statistics\":" + StatisticsJson(payload) + "}";
  if (kind == 2 && ParseOutcomeText(payload, payloadLength, values))
    return json + ",\"text\":" + JsonString(payload, payloadLength) + ",\"outcome\":" + OutcomeJson(values) + "}";
  return json + "}";
}
