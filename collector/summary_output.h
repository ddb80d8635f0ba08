// The summary's three forms: lines for a terminal, one JSON object keyed by
// project name, and one self-contained HTML page with inline SVG charts.
#pragma once
#include <map>
#include <string>

#include "collector/report_summary.h"

std::string SummaryText(const std::map<std::string, ProjectFigures>& figures);
std::string SummaryJson(const std::map<std::string, ProjectFigures>& figures);
std::string SummaryHtml(const std::map<std::string, ProjectFigures>& figures);

// "0x0407"
std::string LcidText(std::uint32_t lcid);

// A byte count for people: "999 bytes", "12.3 KiB", "4.5 MiB", "6.78 GiB". The
// JSON form keeps exact integers.
std::string ByteText(std::int64_t bytes);

// The days shown as lines in the text form: the latest this many.
constexpr std::size_t kDaysInText = 14;
