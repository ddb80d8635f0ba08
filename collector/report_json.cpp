/*
 * Builds the JSON object for one received frame by appending to a string. ReportJson has the frame
 * decoded, writes the header fields and then at most one form of the payload: statistics, outcome
 * text, or hex for what has no decoded form. Addresses, the project name and the outcome text go
 * through JsonString; names from the layout tables, hex digits and numbers are put in as they are.
 */
#include "collector/report_json.h"

#include <cmath>
#include <cstdio>

#include "collector/code_page_text.h"
#include "collector/report_fields.h"

namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& s) {
  std::string text = "\"";
  for (char ch : s) {
    // Unsigned, because a plain char may be negative from 0x80 up: such UTF-8 bytes would then
    // pass for control characters below 0x20.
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
  // JSON has no NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char text[32];
  // Nine significant digits are enough to read the same float back.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

std::string StatisticsJson(const std::vector<StatisticsValue>& values) {
  std::string json = "{";
  for (const StatisticsValue& v : values) {
    // Longer than the opening brace means that a field came before.
    if (json.size() > 1) json += ",";
    json += "\"" + std::string(v.field->name) + "\":" + (v.real ? Number(static_cast<float>(v.number)) : Number(v.integer));
  }
  return json + "}";
}

std::string OutcomeJson(const long values[kOutcomeValues]) {
  std::string json = "{";
  for (std::size_t i = 0; i < kOutcomeValues; ++i)
    json += std::string(i ? "," : "") + "\"" + kOutcomeValueLayouts[i].name + "\":" + std::to_string(values[i]);
  return json + "}";
}

}  // namespace

std::string ReportJson(const std::vector<std::uint8_t>& frame, const ReceivedFrom& from) {
  ReportFields r = DecodeReport(frame);
  const auto* payload = reinterpret_cast<const std::uint8_t*>(r.payload.data());
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", from.time);
  std::string json = "{\"time\":" + std::string(time) + ",\"listen\":" + JsonString(from.listen) +
                     ",\"peer\":" + JsonString(from.peer) + ",\"answered\":" + (from.answered ? "true" : "false") +
                     ",\"kind\":\"" + ReportKindName(r.kind) + "\",\"kindValue\":" + std::to_string(r.kind) +
                     ",\"frameLength\":" + std::to_string(frame.size()) + ",\"nonce\":\"" + r.nonce +
                     "\",\"machineId\":\"" + r.machineId + "\",\"torrentId\":\"" + r.torrentId +
                     "\",\"locale\":" + std::to_string(r.locale) + ",\"fixed\":" + std::to_string(r.fixed) +
                     ",\"project\":" + JsonString(DecodedText(r.project)) +
                     ",\"payloadLength\":" + std::to_string(r.payload.size());

  std::string decoded;
  if (!r.statistics.empty()) {
    decoded = ",\"statistics\":" + StatisticsJson(r.statistics);
  } else if (r.kind == static_cast<std::uint32_t>(ReportKind::Outcome)) {
    // The text is given even when its numbers could not be parsed; "outcome" follows only when
    // they could.
    decoded = ",\"text\":" + JsonString(DecodedText(r.payload));
    if (r.hasOutcome) decoded += ",\"outcome\":" + OutcomeJson(r.outcome);
  }
  // Catches kinds without a decoder and a Statistics payload of another length; an Outcome payload
  // has set `decoded` above.
  if (decoded.empty() && !r.payload.empty())
    decoded = ",\"payloadHex\":\"" + HexText(payload, r.payload.size(), false) + "\"";
  return json + decoded + "}";
}
