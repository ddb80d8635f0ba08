#include "collector/report_fields.h"

#include "collector/report_json.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

std::uint32_t FrameU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

namespace {

std::uint32_t U32(const std::uint8_t* p) { return FrameU32(p); }
std::int64_t I64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(p)) | static_cast<std::uint64_t>(U32(p + 4)) << 32);
}
float F32(const std::uint8_t* p) {
  std::uint32_t bits = U32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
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

std::vector<StatisticsValue> DecodeStatistics(const std::uint8_t* p) {
  std::vector<StatisticsValue> values;
  for (const StatisticsField& field : kStatisticsFields) {
    StatisticsValue v{field.name, field.type == Field::F32, 0, 0.0};
    switch (field.type) {
      case Field::U32: v.integer = U32(p); p += 4; break;
      case Field::I32: v.integer = static_cast<std::int32_t>(U32(p)); p += 4; break;
      case Field::I64: v.integer = I64(p); p += 8; break;
      case Field::F32: v.number = F32(p); p += 4; break;
    }
    values.push_back(v);
  }
  return values;
}

void AppendUtf8(std::string& text, std::uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | c >> 6);
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence at p (shortest forms, no surrogates), 0 if there is none.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left, std::uint32_t* c) {
  std::size_t n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3
                                  : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  *c = n == 1 ? p[0] : p[0] & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    *c = *c << 6 | (p[i] & 0x3F);
  }
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*c < smallest[n] || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return n;
}

// The code page that report texts which are not UTF-8 are read in, by glibc's name
// ("WINDOWS-874" where glibc's "CP874" is IBM's table).
std::string textCodePage = "CP1252";

std::string IconvName(int codePage) { return codePage == 874 ? "WINDOWS-874" : "CP" + std::to_string(codePage); }

// The bytes read in textCodePage as UTF-8; a byte the code page has no character for becomes U+FFFD.
std::string FromCodePage(const std::string& bytes) {
  iconv_t converter = iconv_open("UTF-8", textCodePage.c_str());
  std::string text;
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    int error = errno;
    text.append(buffer, sizeof buffer - outLeft);
    if (result == static_cast<std::size_t>(-1) && error != E2BIG) {
      text += "\xEF\xBF\xBD";  // EILSEQ or a lead byte at the end (EINVAL): one byte is skipped
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return text;
}

bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

const char* const kOutcomeNames[kOutcomeValues] = {"outcomeDownloadSeen", "outcomePayloadSeen", "outcomePercent",
                                                   "outcomeCompleted", "outcomeInstallLaunched"};

std::string HexText(const std::uint8_t* bytes, std::size_t count, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

const char* KindName(std::uint32_t kind) {
  switch (kind) {
    case 1: return "start";
    case 2: return "outcome";
    case 3: return "statistics";
  }
  return "unknown";
}

std::string ImplausibleByteCount(const std::uint8_t* payload) {
  std::vector<StatisticsValue> values = DecodeStatistics(payload);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (kStatisticsFields[i].type != Field::I64) continue;
    if (values[i].integer < 0 || values[i].integer > kMostPlausibleBytes)
      return std::string(values[i].name) + " of " + std::to_string(values[i].integer) + " bytes";
  }
  return std::string();
}

const std::vector<StatisticsValue>& StatisticsLayout() {
  static const std::uint8_t zeros[kStatisticsBytes] = {};
  static const std::vector<StatisticsValue> layout = DecodeStatistics(zeros);
  return layout;
}

ReportFields DecodeReport(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t* f = frame.data();
  std::size_t nameLength = std::strlen(reinterpret_cast<const char*>(f + 96));
  const std::uint8_t* payload = f + 97 + nameLength;
  std::size_t payloadLength = frame.size() - 98 - nameLength;

  ReportFields r{};
  r.kind = U32(f + 92);
  r.nonce = HexText(f + 8, 8, false);
  r.machineId = HexText(f + 20, 32, true);
  r.torrentId = HexText(f + 52, 32, false);
  r.locale = U32(f + 84);
  r.fixed = U32(f + 88);
  r.project.assign(reinterpret_cast<const char*>(f + 96), nameLength);
  r.payload.assign(reinterpret_cast<const char*>(payload), payloadLength);
  if (r.kind == 3 && payloadLength == kStatisticsBytes) r.statistics = DecodeStatistics(payload);
  if (r.kind == 2) r.hasOutcome = ParseOutcomeText(payload, payloadLength, r.outcome);
  return r;
}

bool UseTextCodePage(int codePage, std::string* why) {
  bool ansi = codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
              (codePage >= 1250 && codePage <= 1258);
  if (!ansi) {
    *why = "code page " + std::to_string(codePage) + " is not an ANSI code page of Windows (874, 932, 936, 949, 950, "
           "1250 to 1258)";
    return false;
  }
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    *why = "code page " + std::to_string(codePage) + " is not available in this system's iconv";
    return false;
  }
  iconv_close(converter);
  textCodePage = IconvName(codePage);
  return true;
}

std::string DecodedText(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t c;
  for (std::size_t i = 0, n; i < bytes.size(); i += n)
    if ((n = Utf8Sequence(p + i, bytes.size() - i, &c)) == 0) return FromCodePage(bytes);
  return bytes;
}

std::string DisplayText(const std::string& bytes) {
  std::string decoded = DecodedText(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(decoded.data());
  std::string text;
  std::uint32_t c;
  for (std::size_t i = 0, n; i < decoded.size(); i += n) {
    n = Utf8Sequence(p + i, decoded.size() - i, &c);
    if (n == 0) {  // not expected from iconv; kept safe all the same
      n = 1;
      c = 0xFFFD;
    }
    if (IsControl(c)) {
      AppendUtf8(text, 0xFFFD);
    } else {
      text.append(decoded, i, n);
    }
  }
  return text;
}
