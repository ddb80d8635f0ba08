// The summary's three forms: lines for a terminal, one JSON object keyed by
// project name, and one self-contained HTML page with inline SVG charts.
#pragma once
#include <map>
#include <string>

#include "tools/collector/report_summary.h"

std::string SummaryText(const std::map<std::string, ProjectFigures>& figures);
std::string SummaryJson(const std::map<std::string, ProjectFigures>& figures);
std::string SummaryHtml(const std::map<std::string, ProjectFigures>& figures);

// "0x0407"
std::string LcidText(std::uint32_t lcid);
