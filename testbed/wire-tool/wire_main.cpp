// zendrel-wire: the report format's tables as the library holds them, for the
// Python tools and the protocol's document.
//   zendrel-wire layout            the frame, the statistics record and the outcome text as JSON
//   zendrel-wire markdown          the document's tables
//   zendrel-wire check-doc FILE    exits 1 unless FILE holds every table as markdown prints it
//   zendrel-wire frame KIND NONCE MACHINE TORRENT LOCALE PROJECT PAYLOAD
//                                  the frame in hex; KIND a number, NONCE, MACHINE, TORRENT
//                                  and PAYLOAD in hex, PROJECT as text
//   zendrel-wire statistics [NAME=VALUE...]
//                                  a statistics payload in hex, every field not named 0
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wire/outcome_text.h"
#include "wire/report_frame_layout.h"
#include "wire/statistics_record.h"

namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b". Other bytes are copied as they are,
// which means the tables' texts must hold no control characters.
std::string Quoted(const char* text) {
  std::string json = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') json += '\\';
    json += *p;
  }
  return json + "\"";
}

std::string N(std::size_t value) { return std::to_string(value); }

// Builds the JSON by hand in one string. Every list puts its comma before each element but the
// first, so an empty list would still be well formed.
std::string Layout() {
  std::string json = "{\"frame\":{\"magic\":" + Quoted("QMR") + ",\"tag\":" + Quoted("KVT") +
                     ",\"fixedValue\":" + N(kFrameFixedValue) + ",\"overheadBytes\":" + N(kFrameOverheadBytes) +
                     ",\"prefixBytes\":" + N(kFramePrefixBytes) + ",\"projectNameAt\":" + N(kFrameProjectNameAt) +
                     ",\"maximumProjectNameBytes\":" + N(kMaximumProjectNameBytes) +
                     ",\"largestFrameBytes\":" + N(kLargestFrameBytes) + ",\"kinds\":{";
  // The range of kinds is written out here, and Tables has one row for each of them; a new kind
  // has to be added in both places.
  for (std::uint32_t kind = 1; kind <= 3; ++kind)
    json += std::string(kind > 1 ? "," : "") + Quoted(ReportKindName(kind)) + ":" + N(kind);
  json += "},\"fields\":[";
  for (std::size_t i = 0; i < kFrameHeaderFieldCount; ++i) {
    const FrameHeaderField& f = kFrameHeaderFields[i];
    json += std::string(i ? "," : "") + "{\"name\":" + Quoted(f.name) + ",\"offset\":" + N(f.offset) +
            ",\"width\":" + N(f.width) + "}";
  }
  json += "]},\"statistics\":{\"payloadBytes\":" + N(kStatisticsPayloadBytes) +
          ",\"recordBytes\":" + N(kStatisticsRecordBytes) + ",\"fields\":[";
  for (std::size_t i = 0; i < kStatisticsFieldCount; ++i) {
    const StatisticsFieldLayout& f = kStatisticsFields[i];
    json += std::string(i ? "," : "") + "{\"name\":" + Quoted(f.name) + ",\"type\":" + Quoted(WireTypeName(f.type)) +
            ",\"offset\":" + N(f.offset) + ",\"width\":" + N(f.width) + ",\"column\":" + Quoted(f.column) + "}";
  }
  // The outcome's values carry no offset: their place in the array is their position in the text,
  // which Tables prints counting from 1.
  json += "]},\"outcome\":{\"format\":" + Quoted(kOutcomeTextFormat) + ",\"values\":[";
  for (std::size_t i = 0; i < kOutcomeValues; ++i)
    json += std::string(i ? "," : "") + "{\"name\":" + Quoted(kOutcomeValueLayouts[i].name) +
            ",\"column\":" + Quoted(kOutcomeValueLayouts[i].column) + "}";
  return json + "]}}\n";
}

std::string Code(const char* name) { return std::string("`") + name + "`"; }

// Each table of the document, as markdown.
std::vector<std::string> Tables() {
  std::string frame = "| Offset | Width | Field | Content |\n|---|---|---|---|\n";
  for (std::size_t i = 0; i < kFrameHeaderFieldCount; ++i) {
    const FrameHeaderField& f = kFrameHeaderFields[i];
    frame += "| " + N(f.offset) + " | " + N(f.width) + " | " + f.name + " | " + f.content + " |\n";
  }
  // N and P inside these strings are the lengths of the name and the payload, printed as letters
  // because they vary from frame to frame.
  frame += "| " + N(kFrameProjectNameAt) + " | N + 1 | project name | N bytes of the project's name, then a zero byte |\n";
  // The 1 is the name's zero byte. If the name began at 100, the row would read 101 + N: a name of
  // 5 bytes fills 100 to 104, its zero is at 105 and the payload starts at 106.
  frame += "| " + N(kFrameProjectNameAt + 1) +
           " + N | P + 1 | payload | P payload bytes as the report's kind has them, then a zero byte |\n";

  std::string kinds = "| Kind | Value | Payload |\n|---|---|---|\n";
  kinds += "| " + Code(ReportKindName(1)) + " | 1 | none: P is 0 |\n";
  kinds += "| " + Code(ReportKindName(2)) + " | 2 | the outcome text, without a zero byte of its own |\n";
  kinds += "| " + Code(ReportKindName(3)) + " | 3 | the statistics payload of " + N(kStatisticsPayloadBytes) +
           " bytes |\n";

  std::string statistics = "| Offset | Width | Type | Field | Column | Content |\n|---|---|---|---|---|---|\n";
  // A field whose content is empty gets the general wording instead, so content must point to a
  // string and never be null.
  for (const StatisticsFieldLayout& f : kStatisticsFields)
    statistics += "| " + N(f.offset) + " | " + N(f.width) + " | " + WireTypeName(f.type) + " | " + Code(f.name) +
                  " | " + Code(f.column) + " | " + (*f.content ? f.content : "the engine's status") + " |\n";

  std::string outcome = "| Position | Value | Column | Content |\n|---|---|---|---|\n";
  for (std::size_t i = 0; i < kOutcomeValues; ++i)
    outcome += "| " + N(i + 1) + " | " + Code(kOutcomeValueLayouts[i].name) + " | " +
               Code(kOutcomeValueLayouts[i].column) + " | " + kOutcomeValueLayouts[i].content + " |\n";
  return {frame, kinds, statistics, outcome};
}

int CheckDoc(const char* path) {
  // Binary mode keeps line ends as stored; a document with carriage returns does not match the
  // tables, whose lines end in a bare newline.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A failed open is what this catches, since reading through rdbuf leaves the state of in alone.
  // An empty file gets past it and is then reported as lacking each table.
  if (!in) {
    std::fprintf(stderr, "zendrel-wire: cannot read %s\n", path);
    return 1;
  }
  int missing = 0;
  for (const std::string& table : Tables()) {
    // The whole table has to occur as one run of text. Anything may stand around it, but a
    // missing, altered or reordered row counts as the table missing.
    if (text.str().find(table) != std::string::npos) continue;
    std::fprintf(stderr, "%s lacks this table as the library has it (zendrel-wire markdown prints them):\n%s\n", path,
                 table.c_str());
    // The loop goes on after a miss, so one run reports every table that needs replacing.
    ++missing;
  }
  return missing ? 1 : 0;
}

// Hex digits as bytes; false when they are not an even number of hex digits.
bool FromHex(const std::string& hex, std::vector<std::uint8_t>* bytes) {
  // The check covers the whole string before anything is appended, so on false bytes is unchanged
  // and stoul below cannot throw. An empty string is valid and adds nothing, which allows an empty
  // payload.
  if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  // Two digits make one byte: "1fA0" appends 31 and 160.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes->push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return true;
}

void PrintHex(const std::uint8_t* bytes, std::size_t count) {
  // The zero padding keeps two digits for each byte, so 10 prints as 0a and FromHex can read the
  // output back.
  for (std::size_t i = 0; i < count; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

// Reads argv[2] to argv[8] without checking the count; main calls it only when argc is 9.
int Frame(char** argv) {
  std::vector<std::uint8_t> nonce, machine, torrent, payload;
  // Each argument is decoded before its size is compared. The sizes must be exact because the
  // copies below fill fixed arrays in the header; only the payload may have any length.
  if (!FromHex(argv[3], &nonce) || nonce.size() != kFrameNonceBytes || !FromHex(argv[4], &machine) ||
      machine.size() != kFrameMachineIdBytes || !FromHex(argv[5], &torrent) ||
      torrent.size() != kFrameTorrentIdBytes || !FromHex(argv[8], &payload)) {
    std::fprintf(stderr, "zendrel-wire: nonce, machine id and torrent id of 8, 32 and 32 bytes, all in hex\n");
    return 2;
  }
  ReportFrameHeader header{};
  std::copy(nonce.begin(), nonce.end(), header.nonce);
  std::copy(machine.begin(), machine.end(), header.machineId);
  std::copy(torrent.begin(), torrent.end(), header.torrentId);
  // Kind and locale are decimal, unlike the hex arguments around them, and text that does not
  // start with a number gives 0.
  header.kind = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  header.locale = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
  header.projectName = argv[7];
  std::vector<std::uint8_t> frame =
      LayOutReportFrame(header, payload.data(), static_cast<std::uint32_t>(payload.size()));
  PrintHex(frame.data(), frame.size());
  return 0;
}

int Statistics(int argc, char** argv) {
  // Starting from zeros is what gives the fields not named on the command line their value.
  std::uint8_t payload[kStatisticsPayloadBytes] = {};
  for (int i = 2; i < argc; ++i) {
    std::string assignment = argv[i];
    std::size_t equals = assignment.find('=');
    const StatisticsFieldLayout* field = nullptr;
    // Without an equals sign, equals is npos and compare takes the whole argument, so a bare field
    // name would match; the length test rejects it. It also means that argv[i] + equals + 1 below
    // stays within the argument.
    for (const StatisticsFieldLayout& f : kStatisticsFields)
      if (assignment.compare(0, equals, f.name) == 0 && equals == std::strlen(f.name)) field = &f;
    if (!field) {
      std::fprintf(stderr, "zendrel-wire: %s names no field of the statistics record\n", argv[i]);
      return 2;
    }
    // The value starts just after the sign, so "NAME=" leaves an empty string, which both
    // conversions read as 0.
    const char* value = argv[i] + equals + 1;
    if (field->type == WireType::F32)
      PutStatisticsReal(payload, field->field, std::strtof(value, nullptr));
    else
      PutStatisticsInteger(payload, field->field, std::strtoll(value, nullptr, 10));
  }
  // Printing waits until every assignment is accepted, so a wrong name leaves nothing on standard
  // output.
  PrintHex(payload, sizeof payload);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "layout" && argc == 2) {
    std::fputs(Layout().c_str(), stdout);
    return 0;
  }
  if (command == "markdown" && argc == 2) {
    // The extra newline puts a blank line between tables, as markdown needs; it is not part of
    // what CheckDoc looks for.
    for (const std::string& table : Tables()) std::printf("%s\n", table.c_str());
    return 0;
  }
  if (command == "check-doc" && argc == 3) return CheckDoc(argv[2]);
  if (command == "frame" && argc == 9) return Frame(argv);
  // Any number of assignments is accepted; with none, the payload printed is all zeros.
  if (command == "statistics") return Statistics(argc, argv);
  std::fprintf(stderr, "usage: zendrel-wire layout | markdown | check-doc FILE |\n"
                       "       frame KIND NONCE MACHINE TORRENT LOCALE PROJECT PAYLOAD | statistics [NAME=VALUE...]\n");
  // 2 stands for a wrong command line, here and in Frame and Statistics, while CheckDoc returns 1
  // for a document that fails or cannot be read.
  return 2;
}
