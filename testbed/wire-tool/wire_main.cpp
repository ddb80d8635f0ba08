// zendrel-wire: the report format's tables as the library holds them, for the
// Python tools and the protocol's document.
//   zendrel-wire layout            the frame, the statistics record and the outcome text as JSON
//   zendrel-wire markdown          the document's tables
//   zendrel-wire check-doc FILE    exits 1 unless FILE holds every table as markdown prints it
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wire/outcome_text.h"
#include "wire/report_frame_layout.h"
#include "wire/statistics_record.h"

namespace {

std::string Quoted(const char* text) {
  std::string json = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') json += '\\';
    json += *p;
  }
  return json + "\"";
}

std::string N(std::size_t value) { return std::to_string(value); }

std::string Layout() {
  std::string json = "{\"frame\":{\"magic\":" + Quoted("QMR") + ",\"tag\":" + Quoted("KVT") +
                     ",\"fixedValue\":" + N(kFrameFixedValue) + ",\"overheadBytes\":" + N(kFrameOverheadBytes) +
                     ",\"prefixBytes\":" + N(kFramePrefixBytes) + ",\"projectNameAt\":" + N(kFrameProjectNameAt) +
                     ",\"maximumProjectNameBytes\":" + N(kMaximumProjectNameBytes) +
                     ",\"largestFrameBytes\":" + N(kLargestFrameBytes) + ",\"kinds\":{";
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
  frame += "| " + N(kFrameProjectNameAt) + " | N + 1 | project name | N bytes of the project's name, then a zero byte |\n";
  frame += "| " + N(kFrameProjectNameAt + 1) +
           " + N | P + 1 | payload | P payload bytes as the report's kind has them, then a zero byte |\n";

  std::string kinds = "| Kind | Value | Payload |\n|---|---|---|\n";
  kinds += "| " + Code(ReportKindName(1)) + " | 1 | none: P is 0 |\n";
  kinds += "| " + Code(ReportKindName(2)) + " | 2 | the outcome text, without a zero byte of its own |\n";
  kinds += "| " + Code(ReportKindName(3)) + " | 3 | the statistics payload of " + N(kStatisticsPayloadBytes) +
           " bytes |\n";

  std::string statistics = "| Offset | Width | Type | Field | Column | Content |\n|---|---|---|---|---|---|\n";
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
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "zendrel-wire: cannot read %s\n", path);
    return 1;
  }
  int missing = 0;
  for (const std::string& table : Tables()) {
    if (text.str().find(table) != std::string::npos) continue;
    std::fprintf(stderr, "%s lacks this table as the library has it (zendrel-wire markdown prints them):\n%s\n", path,
                 table.c_str());
    ++missing;
  }
  return missing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "layout" && argc == 2) {
    std::fputs(Layout().c_str(), stdout);
    return 0;
  }
  if (command == "markdown" && argc == 2) {
    for (const std::string& table : Tables()) std::printf("%s\n", table.c_str());
    return 0;
  }
  if (command == "check-doc" && argc == 3) return CheckDoc(argv[2]);
  std::fprintf(stderr, "usage: zendrel-wire layout | markdown | check-doc FILE\n");
  return 2;
}
