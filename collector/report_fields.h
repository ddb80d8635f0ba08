// The fields of a well-formed report frame, decoded once for every writer of
// reports (the JSON lines and the report store).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wire/outcome_text.h"
#include "wire/statistics_record.h"

// One field of the statistics record with its value.
struct StatisticsValue {
  const StatisticsFieldLayout* field;  // its name, type and column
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
  std::vector<StatisticsValue> statistics;  // every field, in payload order, when the payload is a statistics record
  bool hasOutcome;        // the payload is the outcome text
  long outcome[kOutcomeValues];
};

// Only for frames without a fault (FrameFault is empty).
ReportFields DecodeReport(const std::vector<std::uint8_t>& frame);

std::string HexText(const std::uint8_t* bytes, std::size_t count, bool upper);
