#include "collector/report_json.h"

#include "collector/report_fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& s) {
  std::string text = "\"";
  for (char ch : s) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      text += escape;
    } else {
      text += ch;
    }
  }
  return text + "\"";
}

std::string Number(std::int64_t v) { return std::to_string(v); }
std::string Number(float v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

std::string StatisticsJson(const std::vector<StatisticsValue>& values) {
  std::string json = "{";
  for (const StatisticsValue& v : values) {
    if (json.size() > 1) json += ",";
    json += "\"" + std::string(v.name) + "\":" + (v.real ? Number(static_cast<float>(v.number)) : Number(v.integer));
  }
  return json + "}";
}

std::string OutcomeJson(const long values[kOutcomeValues]) {
  std::string json = "{";
  for (std::size_t i = 0; i < kOutcomeValues; ++i)
    json += std::string(i ? "," : "") + "\"" + kOutcomeNames[i] + "\":" + std::to_string(values[i]);
  return json + "}";
}

// Why the payload is not what a report of this kind carries, or empty.
std::string PayloadFault(std::uint32_t kind, const std::uint8_t* payload, std::size_t length) {
  long values[kOutcomeValues];
  switch (kind) {
    case 1:
      return length == 0 ? std::string() : "start report with a payload";
    case 2:
      return ParseOutcomeText(payload, length, values) ? std::string() : "outcome text is not five values";
    case 3:
      if (length != kStatisticsBytes) return "statistics payload of " + std::to_string(length) + " bytes";
      if (FrameU32(payload) != kStatisticsLengthField) return "statistics record length field is not 216";
      if (std::string count = ImplausibleByteCount(payload); !count.empty()) return "implausible " + count;
      return std::string();
  }
  return "unknown report kind " + std::to_string(kind);
}

}  // namespace

std::uint32_t FrameLengthFromHeader(const std::uint8_t* header) {
  if (std::memcmp(header, "QMR", 4) != 0) return 0;
  return FrameU32(header + 4);
}

bool ParseOutcomeText(const std::uint8_t* text, std::size_t length, long values[5]) {
  const std::uint8_t* p = text;
  const std::uint8_t* end = text + length;
  for (int i = 0; i < 5; ++i) {
    if (i > 0 && (p == end || *p++ != ' ')) return false;
    const std::uint8_t* digits = p;
    long value = 0;
    while (p != end && *p >= '0' && *p <= '9' && p - digits < 10) value = value * 10 + (*p++ - '0');
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;  // none, or a leading zero
    if (value > 2147483647L || (p != end && *p != ' ')) return false;
    values[i] = value;
  }
  return p == end;
}

std::string FrameFault(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < kMinimumFrameBytes) return "shorter than a frame";
  if (std::memcmp(frame.data(), "QMR", 4) != 0) return "no QMR magic";
  if (FrameU32(frame.data() + 4) != frame.size()) return "length field does not match";
  if (std::memcmp(frame.data() + 16, "KVT", 4) != 0) return "no KVT tag";
  if (FrameU32(frame.data() + 88) != 1) return "fixed value is not 1";
  const void* nameEnd = std::memchr(frame.data() + 96, 0, frame.size() - 96);
  if (!nameEnd || static_cast<const std::uint8_t*>(nameEnd) == frame.data() + frame.size() - 1)
    return "project name runs into the end";
  std::size_t nameLength = static_cast<const std::uint8_t*>(nameEnd) - (frame.data() + 96);
  if (nameLength > kMaximumProjectNameBytes) return "project name longer than 255 bytes";
  if (frame.back() != 0) return "payload without its zero byte";
  return PayloadFault(FrameU32(frame.data() + 92), frame.data() + 97 + nameLength,
                      frame.size() - kMinimumFrameBytes - nameLength);
}

std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from) {
  ReportFields r = DecodeReport(frame);
  const auto* payload = reinterpret_cast<const std::uint8_t*>(r.payload.data());
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", from.time);
  std::string json = "{\"time\":" + std::string(time) + ",\"listen\":" + JsonString(from.listen) +
                     ",\"peer\":" + JsonString(from.peer) + ",\"answered\":" + (from.answered ? "true" : "false") +
                     ",\"kind\":\"" + KindName(r.kind) + "\",\"kindValue\":" + std::to_string(r.kind) +
                     ",\"frameLength\":" + std::to_string(frame.size()) + ",\"nonce\":\"" + r.nonce +
                     "\",\"machineId\":\"" + r.machineId + "\",\"torrentId\":\"" + r.torrentId +
                     "\",\"locale\":" + std::to_string(r.locale) + ",\"fixed\":" + std::to_string(r.fixed) +
                     ",\"project\":" + JsonString(DecodedText(r.project)) +
                     ",\"payloadLength\":" + std::to_string(r.payload.size());

  std::string decoded;
  if (!r.statistics.empty()) {
    decoded = ",\"statistics\":" + StatisticsJson(r.statistics);
  } else if (r.kind == 2) {
    decoded = ",\"text\":" + JsonString(DecodedText(r.payload));
    if (r.hasOutcome) decoded += ",\"outcome\":" + OutcomeJson(r.outcome);
  }
  if (decoded.empty() && !r.payload.empty())
    decoded = ",\"payloadHex\":\"" + HexText(payload, r.payload.size(), false) + "\"";
  return json + decoded + "}";
}
