// The fields of a well-formed report frame, decoded once for every writer of
// reports (the JSON lines and the report store).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One field of the statistics record, by its name in the program.
struct StatisticsValue {
  const char* name;
  bool real;             // an f32 field: the value is in `number`
  std::int64_t integer;  // every other field
  double number;
};

struct ReportFields {
  std::uint32_t kind;
  std::string nonce;      // 16 lower-case hex digits
  std::string machineId;  // 64 upper-case hex digits, as the program keeps it
  std::string torrentId;  // 64 lower-case hex digits
  std::uint32_t locale;   // a Windows LCID
  std::uint32_t fixed;
  std::string project;    // the name's bytes as sent
  std::string payload;    // the payload's bytes as sent
  std::vector<StatisticsValue> statistics;  // every field, when the payload is a statistics record
  bool hasOutcome;        // the payload is the outcome text "%d %d %d %d %d"
  long outcome[5];
};

constexpr std::size_t kOutcomeValues = 5;
extern const char* const kOutcomeNames[kOutcomeValues];

// The statistics record's fields in order, each with the value 0.
const std::vector<StatisticsValue>& StatisticsLayout();

// A byte count beyond 1 PiB (2^50) is no download's: a report claiming one, or a
// negative one, is refused, so that sums over many reports stay far from overflow.
constexpr std::int64_t kMostPlausibleBytes = std::int64_t{1} << 50;
// The first 64-bit field of a statistics payload (kStatisticsBytes) that is not a
// plausible byte count, named with its value; empty when all are.
std::string ImplausibleByteCount(const std::uint8_t* payload);

// Only for frames without a fault (FrameFault is empty).
ReportFields DecodeReport(const std::vector<std::uint8_t>& frame);

const char* KindName(std::uint32_t kind);
// A little-endian 32-bit field of a frame.
std::uint32_t FrameU32(const std::uint8_t* p);
std::string HexText(const std::uint8_t* bytes, std::size_t count, bool upper);

// Report texts as UTF-8: the native program sends UTF-8, the Windows program the
// ANSI code page it was packed with. Text that is not UTF-8 is read in the code
// page set here (1252 until set); false with the reason when this system cannot.
bool UseTextCodePage(int codePage, std::string* why);
// The text as UTF-8, control characters and all.
std::string DecodedText(const std::string& bytes);
// The same with control characters, which could steer a terminal that prints a
// summary, as U+FFFD.
std::string DisplayText(const std::string& bytes);
